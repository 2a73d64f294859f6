#pragma once
// The page document: what the server receives for one screenshot of the panel.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "decode/records.h"
#include "text/snapshot.h"

namespace qc {

inline constexpr std::string_view kPageSchema = "quillmaren.lfg-snapshot/1";

// Members are written in declaration order. Plain values are left out when empty (false, 0, "",
// empty list); optional ones only when absent.

struct ClientJSON {
  std::string companion;  // the program's version
  std::string addon;      // the addon's layout version
  std::string os;         // always "windows"
  bool operator==(const ClientJSON&) const = default;
};

struct SearchJSON {
  std::int64_t categoryId = 0;
  std::string text;
  bool operator==(const SearchJSON&) const = default;
};

struct CaptureJSON {
  std::string snapshotId;  // "<taken-at>-<run id>" with a decoded header
  std::string takenAt;     // local "YYYY-MM-DDTHH:MM:SS±hh:mm" or "…Z"
  std::int64_t page = 0;
  std::int64_t pages = 0;
  std::optional<std::int64_t> total;
  std::int64_t firstIndex = 0;
  std::string source;
  std::int64_t region = 0;
  std::string realm, locale, build;
  std::optional<SearchJSON> search;
  std::string headerStatus;  // left out when "ok"
  bool operator==(const CaptureJSON&) const = default;
};

struct ImageJSON {
  std::string file;
  std::string sha256;
  bool operator==(const ImageJSON&) const = default;
};

struct ActivityJSON {
  std::optional<std::string> name;
  std::optional<std::int64_t> max;
  bool operator==(const ActivityJSON&) const = default;
};

struct ListingJSON {
  std::int64_t slot = 0;  // always written
  std::string status;
  std::string guid;
  std::int64_t activityId = 0;
  std::int64_t moreActivities = 0;
  std::string leader;
  std::optional<double> leaderConf;
  std::string faction;
  std::int64_t minIlvl = 0;
  std::vector<std::string> flags;
  std::int64_t playstyle = 0;
  std::optional<std::int64_t> age;
  std::optional<std::array<std::int64_t, 3>> roles;
  std::vector<std::vector<std::int64_t>> members;
  std::string title;
  std::optional<double> titleConf;
  std::string comment;
  std::optional<double> commentConf;
  bool operator==(const ListingJSON&) const = default;
};

struct PageJSON {
  std::string schema;
  ClientJSON client;
  CaptureJSON capture;
  ImageJSON image;
  std::map<std::string, ActivityJSON> activities;  // keys: activity ids in decimal, in text order
  std::vector<ListingJSON> listings;
  bool operator==(const PageJSON&) const = default;
};

// Names of the listing flag bits, in the order they are written.
struct ListingFlag {
  std::int64_t bit;
  std::string_view name;
};
inline constexpr ListingFlag listingFlags[] = {
    {1, "autoAccept"}, {4, "crossFaction"}, {8, "newPlayerFriendly"}, {16, "delisted"}, {32, "censored"}};

// 1 → "panel", 2 → "api"; nothing for other values.
std::optional<std::string_view> sourceNames(std::int64_t source);
// 0 → "horde", 1 → "alliance"; nothing for other values.
std::optional<std::string_view> factionNames(std::int64_t faction);

// Non-leaders of the same class, specialization and role become one [class, spec, role, count]
// entry at the place of the first of them; every leader is its own [class, spec, role, 1, 1].
std::vector<std::vector<std::int64_t>> groupMembers(const std::vector<Member>& members);

// The document for a parsed panel, its image file name and the panel's PNG bytes.
PageJSON BuildPage(std::string_view imageName, std::string_view png, const Snapshot& snap);

// Compact JSON without a final line break. Fails only for a number that JSON cannot express.
Result<std::string> MarshalPage(const PageJSON& page);

}  // namespace qc
