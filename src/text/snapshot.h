#pragma once
// The reading of one panel: header fields, the row grid and one Row per listing, from the OCR
// words, the row data blocks and the header block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/codec.h"
#include "decode/records.h"
#include "text/fields.h"
#include "text/ocr.h"

namespace qc {

// One listing as read. The Meta fields (ID, Members, MaxMembers, Activity, ActivityID, Faction,
// ReqIlvl, LeaderScore, BestRun, GUID) are part of the row.
struct Row : Meta {
  std::int64_t Slot = 0;  // position on the page, 1 for the first row
  std::optional<std::int64_t> Index;
  std::string Title, Comment, Leader;
  std::string Listed;
  std::optional<std::int64_t> ListedSeconds;
  std::string Roles;
  std::string MetaText;
  std::optional<double> ConfTitle, ConfComm, ConfLeader;
  std::optional<qc::Data> Data;
  std::string DataStatus = "none";  // "none", "ok", "payload" or the block's error text
  bool operator==(const Row&) const = default;
};

struct Snapshot {
  std::string Version;  // addon layout version; empty when unknown
  bool Supported = false;
  qc::Grid Grid;
  std::optional<std::int64_t> Page, Pages;
  std::string TakenAt;  // local time "YYYY-MM-DD HH:MM:SS"; empty when unknown
  std::int64_t TakenAtUnix = 0;
  std::optional<std::int64_t> Total, FirstIndex;
  std::optional<qc::Header> Header;
  std::string HeaderStatus = "none";
  std::vector<Row> Rows;  // by ascending Slot
  bool operator==(const Snapshot&) const = default;
};

// The layout versions this program reads.
inline constexpr std::string_view kSupportedLayouts[] = {"0.4", "0.5", "0.6", "0.7"};

// Empty is never supported; otherwise the version is one of the list or begins with one of
// them followed by ".".
bool Supported(std::string_view version);

// Reads one panel. `ocrScale` is the panel's scale times 2 (OCR read the enlarged panel).
// Never fails: what cannot be read stays empty or absent. The pages are taken by value: a
// caller that is done with them moves them in, and their words are not copied.
Snapshot ParseSnapshot(std::vector<VisionPage> pages, const std::vector<Block>& blocks,
                       const std::optional<Block>& header, double ocrScale);

// Merges the header block into the snapshot: on success its values replace the OCR readings.
// HeaderStatus records the outcome.
void applyHeader(Snapshot& snap, const Block& block);

// Merges a row's data block into the row: decoded values that are given replace the OCR
// readings. DataStatus records the outcome.
void applyBlock(Row& row, const Block& block, std::string_view takenAt);

}  // namespace qc
