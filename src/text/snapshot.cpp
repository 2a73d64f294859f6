#include "text/snapshot.h"

#include <re2/re2.h>

#include <cmath>
#include <fmt/format.h>

#include <map>

#include "base/clock.h"

#include "text/grid.h"
#include "text/lines.h"

namespace qc {

namespace {

// Header texts, matched in the joined text of the words above the first row.
const RE2& versionPattern() {
  static const RE2 re(R"((?i)Snapshot\s*v?\s*(\d+\.\d+\.\d+))");
  return re;
}
const RE2& rangePattern() {
  static const RE2 re(R"(#\s*(\d+)\s*[–\-~]\s*#?\s*(\d+))");
  return re;
}
const RE2& pagePattern() {
  static const RE2 re(R"(페이지\s*(\d+)\s*/\s*(\d+))");
  return re;
}
const RE2& timePattern() {
  static const RE2 re(R"((\d{4}-\d{2}-\d{2})\s*(\d{2}:\d{2}:\d{2}))");
  return re;
}
const RE2& totalPattern() {
  static const RE2 re(R"(결과\s*(\d+))");
  return re;
}
const RE2& rowNumberPattern() {
  static const RE2 re(R"(^#\s*(\d+)\s*(.*)$)");
  return re;
}

// The header is the band above this depth (layout units).
constexpr double kHeaderBand = 40;

std::optional<std::int64_t> group1(const RE2& re, std::string_view text) {
  std::string g;
  if (!RE2::PartialMatch(text, re, &g)) return std::nullopt;
  return readDecimal(g);
}

}  // namespace

bool Supported(std::string_view version) {
  if (version.empty()) return false;
  for (std::string_view s : kSupportedLayouts) {
    if (versionIn(version, s)) return true;
  }
  return false;
}

void applyHeader(Snapshot& snap, const Block& block) {
  if (block.Err) {
    snap.HeaderStatus = block.Err->message();
    return;
  }
  auto decoded = DecodeHeader(block.Format, block.Payload);
  if (decoded.err) {
    snap.HeaderStatus = "payload";
    return;
  }
  const qc::Header& h = decoded.value;
  snap.HeaderStatus = "ok";
  snap.Version = h.Version;
  snap.Supported = Supported(snap.Version);
  snap.Page = h.Page;
  snap.Pages = h.Pages;
  snap.Total = h.Total;
  snap.FirstIndex = h.FirstIdx;
  if (h.TakenAt != 0) {
    snap.TakenAtUnix = h.TakenAt;
    snap.TakenAt = formatLocalDateTime(h.TakenAt);
  }
  snap.Header = std::move(decoded.value);
}

void applyBlock(Row& row, const Block& block, std::string_view takenAt) {
  if (block.Err) {
    row.DataStatus = block.Err->message();
    return;
  }
  auto decoded = DecodePayload(block.Format, block.Payload);
  if (decoded.err) {
    row.DataStatus = "payload";
    return;
  }
  const qc::Data& d = decoded.value;
  row.DataStatus = "ok";
  if (d.Index > 0) row.Index = d.Index;
  if (d.ID != 0) row.ID = d.ID;
  if (d.Members != 255) row.Members = d.Members;
  if (d.MaxMembers != 255) row.MaxMembers = d.MaxMembers;
  if (d.ActivityID != 0) row.ActivityID = d.ActivityID;
  if (d.ReqIlvl != 0) row.ReqIlvl = d.ReqIlvl;
  if (d.LeaderScore != 0) row.LeaderScore = d.LeaderScore;
  if (d.BestRun != 0) row.BestRun = d.BestRun;
  if (!d.Activity.empty()) row.Activity = d.Activity;
  if (d.Faction == 0) row.Faction = "호드";
  if (d.Faction == 1) row.Faction = "얼라";
  if (!d.GUID.empty()) row.GUID = d.GUID;
  if (!d.Leader.empty()) row.Leader = d.Leader;
  if (d.Age != 0xFFFFFFFFu) {
    ListedAge age = ReadListed(std::to_string(d.Age), takenAt);
    row.Listed = std::move(age.Text);
    row.ListedSeconds = age.Seconds;
  }
  row.Data = std::move(decoded.value);
}

Snapshot ParseSnapshot(std::vector<VisionPage> pages, const std::vector<Block>& blocks,
                       const std::optional<Block>& header, double ocrScale) {
  Snapshot snap;
  std::vector<Word> words = WordsOf(std::move(pages));
  // OCR positions are pixels of the enlarged panel; everything below works in layout units.
  if (std::isfinite(ocrScale) && ocrScale > 0) {
    for (Word& w : words) w.CX /= ocrScale, w.CY /= ocrScale, w.Height /= ocrScale;
  }

  // The words stay in `words`; the header and the cells refer to them.
  std::vector<const Word*> headerWords;
  for (const Word& w : words) {
    if (w.CY < kHeaderBand) headerWords.push_back(&w);
  }
  const std::string headerText = joined(assemble(headerWords));

  std::string version;
  RE2::PartialMatch(headerText, versionPattern(), &version);
  snap.Version = version;
  snap.Supported = Supported(snap.Version);
  const std::optional<std::int64_t> firstRow = group1(rangePattern(), headerText);

  // A readable header block decides the layout, even when its version is empty.
  if (header && !header->Err) {
    auto decoded = DecodeHeader(header->Format, header->Payload);
    if (!decoded.err) snap.Version = decoded.value.Version;
  }
  const Geometry geo = geometryFor(snap.Version);
  if (auto g = GridFromBlocks(blocks, geo.P)) {
    snap.Grid = *g;
  } else {
    snap.Grid = MeasureGrid(words, firstRow, geo.P);
  }

  std::string page, pageCount;
  if (RE2::PartialMatch(headerText, pagePattern(), &page, &pageCount)) {
    snap.Page = readDecimal(page);
    snap.Pages = readDecimal(pageCount);
  }
  std::string day, clock;
  if (RE2::PartialMatch(headerText, timePattern(), &day, &clock)) snap.TakenAt = day + " " + clock;
  snap.Total = group1(totalPattern(), headerText);
  snap.FirstIndex = firstRow;
  snap.HeaderStatus = "none";
  if (header) applyHeader(snap, *header);

  // Words into cells, by slot and column.
  struct SlotCells {
    std::map<std::string_view, std::vector<const Word*>> columns;
    const Block* block = nullptr;
  };
  std::map<std::int64_t, SlotCells> slots;
  for (const Word& w : words) {
    Cell cell = CellAt(w.CX, w.CY, snap.Grid, geo);
    if (cell.skip || cell.column == "label") continue;
    slots[cell.slot].columns[cell.column].push_back(&w);
  }
  for (const Block& b : blocks) {
    double k = (b.Top - kRowBlockBelowTop - snap.Grid.Origin) / snap.Grid.Pitch;
    if (!std::isfinite(k) || std::abs(k) > 1e6) continue;
    slots[nearest(k) + 1].block = &b;  // a later block of the same slot wins
  }

  auto linesOf = [](SlotCells& s, std::string_view column) {
    auto it = s.columns.find(column);
    return it == s.columns.end() ? assembled{} : assemble(it->second);
  };
  for (auto& [slot, cells] : slots) {
    assembled meta = linesOf(cells, "meta");
    assembled name = linesOf(cells, "name");
    assembled comment = linesOf(cells, "comment");
    assembled leader = linesOf(cells, "leader");
    assembled listed = linesOf(cells, "listed");
    assembled roles = linesOf(cells, "roles");

    std::optional<std::int64_t> index;
    if (!meta.lines.empty()) {
      std::string digits, rest;
      if (RE2::FullMatch(meta.lines[0], rowNumberPattern(), &digits, &rest)) {
        index = readDecimal(digits);
        meta.lines[0] = rest;
      }
    }
    std::vector<std::string> metaLines;
    std::string metaText;
    for (const std::string& l : meta.lines) {
      if (l.empty()) continue;
      metaLines.push_back(NormalizeSeparators(l));
      if (!metaText.empty()) metaText += " | ";
      metaText += metaLines.back();
    }
    if (name.lines.empty() && comment.lines.empty() && metaText.empty() && cells.block == nullptr) continue;

    Row row;
    static_cast<Meta&>(row) = ReadMeta(metaLines);
    row.Slot = slot;
    row.Index = index;
    row.Title = joined(name);
    row.Comment = joined(comment);
    row.Leader = joined(leader);
    ListedAge age = ReadListed(NormalizeSeparators(joined(listed)), snap.TakenAt);
    row.Listed = std::move(age.Text);
    row.ListedSeconds = age.Seconds;
    row.Roles = NormalizeRoles(joined(roles));
    row.MetaText = std::move(metaText);
    row.ConfTitle = name.conf;
    row.ConfComm = comment.conf;
    row.ConfLeader = leader.conf;
    if (cells.block != nullptr) applyBlock(row, *cells.block, snap.TakenAt);
    snap.Rows.push_back(std::move(row));
  }
  return snap;
}

}  // namespace qc
