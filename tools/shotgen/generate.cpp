/*
 * Makes up snapshot pages from a seed, draws them and writes down what they hold. generatePage
 * lays out the panel, fills the header and calls makeRow for each row, which invents the listing
 * data and derives the panel's texts from it; the same data is encoded into the block frames.
 * drawPage paints a finished Page and truthJSON describes it, both without changing it, so image
 * and truth come from one source. Values come from a running Dice sequence, so a draw added or
 * moved changes those after it.
 */
#include "generate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "decode/codec.h"
#include "payloads.h"
#include "text/dump.h"

namespace qc::shotgen {

namespace {

// A small deterministic generator (64-bit LCG, high bits out), so that the same seed gives the
// same pages with any standard library.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : s_(seed * 6364136223846793005ull + 1442695040888963407ull) { next(); }
  std::uint32_t next() {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 31 bits, 0 … 2147483647. The low bits of such a generator repeat after
    // short periods, the lowest every second step, so they are not used.
    return static_cast<std::uint32_t>(s_ >> 33);
  }
  // Uniform in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    // Needs lo <= hi. between(15, 30) takes next() % 16, 0 … 15, and adds 15.
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Uses up one number whatever p is. The remainder is at most 999999, so 1.0 always hits and 0
  // never does.
  bool chance(double p) { return next() % 1000000 < p * 1000000; }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }

 private:
  std::uint64_t s_;
};

struct Activity {
  std::int64_t id;
  const char* name;
  std::int64_t max;
  const char* shortName;
  bool raid;
};

constexpr Activity kActivities[] = {
    {1247, "바위금고 (신화+)", 5, "바위금고", false},  {1248, "새벽항구 (신화+)", 5, "새벽항구", false},
    {1251, "실타래 도시 (신화+)", 5, "실타래", false}, {1253, "메아리 동굴 (신화+)", 5, "메아리", false},
    {1255, "잿불 양조장 (신화+)", 5, "양조장", false}, {1260, "불꽃 수도원 (신화+)", 5, "수도원", false},
    {1262, "고대 부화장 (신화+)", 5, "부화장", false}, {1266, "어둠불꽃 동굴 (신화+)", 5, "어둠불꽃", false},
    {1271, "그림자 궁전 (영웅)", 30, "궁전", true},    {1272, "그림자 궁전 (일반)", 30, "궁전", true},
};

// {d} becomes the activity's short name and {n} the level; a title may use either, both or none.
constexpr const char* kDungeonTitles[] = {
    "{d} {n}단 타임 가실 분",   "{d} {n}단 빠르게 돌아요", "{n}단 주차 구해요",
    "{d} 열쇠 {n}단 같이 가요", "탱커 구합니다 {d} {n}",   "힐러 한 분 모십니다",
    "딜러 두 분 구해요 {n}단",  "{d} 완료 목표 편하게",    "초보 환영 천천히 갑니다",
    "{d} {n}단 업적 파티",      "{n}단 타임 목표",         "주간 보상 {n}단 모집",
};
constexpr const char* kRaidTitles[] = {
    "{d} 막넴 트라이 모집", "{d} 처음부터 끝까지",  "{d} 빠른 정리 가요",
    "업적 달성 파티 모집",  "{d} 트라이 같이 해요", "주간 정리 파티",
};
constexpr const char* kComments[] = {
    "디코 없어도 괜찮아요",
    "점수 {s} 이상만 받아요",
    "아이템 레벨 {i} 이상 와주세요",
    "즐겁게 하실 분 환영합니다",
    "경로 숙지하신 분 우대",
    "한 판만 하고 끝나요",
    "음성 채팅 없이 진행합니다",
    "파티장 리딩 있습니다",
    "처음이신 분도 괜찮아요",
    "빠른 진행 부탁드립니다",
    "주차만 하고 해산해요",
    "전리품은 주사위로 나눠요",
    "차단기 있으신 분 우대",
    "천천히 안전하게 갑니다",
    "공략 설명해 드려요",
    "",
};
constexpr const char* kNameParts[] = {"하늘", "바람", "별빛", "달빛", "푸른", "검은", "불꽃",
                                      "꽃잎", "숲속", "강철", "늑대", "곰돌", "용사", "사자",
                                      "매화", "구름", "노을", "새벽", "은빛", "호랑"};
constexpr const char* kRealms[] = {"은빛숲", "푸른바다", "붉은산", "높은탑", "고요한강", "별의정원"};

// Class, specialization index and role of the members a listing may have.
struct Seat {
  std::int64_t classID, spec, role;
};
constexpr Seat kTanks[] = {{1, 3, 1}, {2, 2, 1}, {6, 1, 1}, {10, 1, 1}, {11, 3, 1}, {12, 2, 1}};
constexpr Seat kHealers[] = {{2, 1, 2}, {5, 1, 2}, {5, 2, 2}, {7, 3, 2}, {10, 2, 2}, {11, 4, 2}, {13, 2, 2}};
constexpr Seat kDamage[] = {{1, 1, 3}, {3, 1, 3}, {3, 2, 3},  {4, 1, 3},  {4, 3, 3},
                            {5, 3, 3}, {6, 3, 3}, {7, 1, 3},  {8, 2, 3},  {8, 3, 3},
                            {9, 1, 3}, {9, 3, 3}, {11, 1, 3}, {12, 1, 3}, {13, 1, 3}};

// Replaces all occurrences, searching from the start again after each one, so value must not
// contain key or the loop would not end.
std::string fill(std::string t, std::string_view key, const std::string& value) {
  for (size_t at; (at = t.find(key)) != std::string::npos;) t.replace(at, key.size(), value);
  return t;
}

// Versions whose rows are lower. The dot is part of the prefix test, so "0.4.2" matches and "0.40"
// does not.
bool shortRows(const std::string& version) {
  for (const char* v : {"0.4", "0.5", "0.6"}) {
    if (version == v || version.starts_with(std::string(v) + ".")) return true;
  }
  return false;
}

GeneratedRow makeRow(Dice& dice, const PageOptions& opts, std::int64_t index, std::int64_t takenAt) {
  GeneratedRow row;
  Data& d = row.data;
  const Activity& act = dice.pick(kActivities);
  d.Index = index;
  d.ID = static_cast<std::uint32_t>(dice.between(1000000, 99999999));
  d.ActivityID = act.id;
  d.Activity = act.name;
  d.MaxMembers = act.max;
  d.ExtraActivities = dice.chance(0.15) ? dice.between(1, 3) : 0;
  d.Flags = (dice.chance(0.3) ? 1 : 0) | (dice.chance(0.5) ? 4 : 0) | (dice.chance(0.2) ? 8 : 0);
  d.Faction = dice.between(0, 1);
  d.ReqIlvl = dice.chance(0.6) ? dice.between(580, 639) : 0;
  d.ReqScore = dice.chance(0.4) ? dice.between(15, 30) * 100 : 0;
  d.LeaderScore = dice.between(800, 3600);
  // Raids have no best run; the 0 also keeps BestRunTimed at 0 and takes the dungeon part out of
  // the score line below.
  d.BestRun = act.raid ? 0 : dice.between(2, 20);
  d.BestRunTimed = d.BestRun > 0 ? dice.between(0, 1) : 0;
  d.Playstyle = dice.between(1, 3);
  d.Age = static_cast<std::uint32_t>(dice.chance(0.3) ? dice.between(5, 59) : dice.between(60, 7200));
  d.PlaystyleLabel = d.Playstyle == 1 ? "즐겜" : d.Playstyle == 2 ? "완료 목표" : "빠른 진행";

  // Members: the leader first, then seats while the roles have room.
  const std::int64_t tMax = act.raid ? 2 : 1, hMax = act.raid ? 6 : 1, dMax = act.raid ? 22 : 3;
  // The role limits add up to the activity's size: 2 + 6 + 22 = 30 for raids, 1 + 1 + 3 = 5
  // otherwise. At most 24 or 4 members are wanted, so a listing is not full.
  std::int64_t want = act.raid ? dice.between(3, 24) : dice.between(1, 4);
  std::int64_t t = 0, h = 0, dd = 0;
  // A throw for a role that is full seats nobody and is repeated; the limit of 200 tries ends the
  // loop if that goes on, with fewer members than wanted.
  for (int tries = 0; static_cast<std::int64_t>(d.List.size()) < want && tries < 200; ++tries) {
    std::int64_t r = dice.between(1, 6);
    const Seat* seat = nullptr;
    if (r == 1 && t < tMax)
      seat = &dice.pick(kTanks), ++t;
    else if (r == 2 && h < hMax)
      seat = &dice.pick(kHealers), ++h;
    else if (r >= 3 && dd < dMax)
      seat = &dice.pick(kDamage), ++dd;
    if (!seat) continue;
    Member m{seat->classID, 0, seat->spec, seat->role, d.List.empty()};
    // Format 3 names the specialization by one number instead of the index within its class: class
    // 2, spec 1 gives 60 + 20 + 1 = 81.
    if (opts.format == 3) m.SpecID = 60 + seat->classID * 10 + seat->spec, m.Spec = 0;
    d.List.push_back(m);
  }
  d.Members = static_cast<std::int64_t>(d.List.size());
  d.Roles = {t, h, dd, tMax, hMax, dMax};
  d.BNetFriends = dice.chance(0.1) ? 1 : 0;
  d.GUID = fmt::format("Party-{}-{:010X}", dice.between(1000, 3999), dice.next() & 0xFFFFFFFFFull);
  std::string name = std::string(dice.pick(kNameParts)) + dice.pick(kNameParts);
  if (dice.chance(0.3)) name += dice.pick(kNameParts);
  // Players of the capture's own realm show without a realm; others carry "-realm".
  d.Leader = dice.chance(0.4) ? name + "-" + dice.pick(kRealms) : name;

  // What the panel shows of it.
  RowText& text = row.text;
  // This line has to be the first of meta: generatePage cuts the others off where a block is
  // drawn.
  text.meta.push_back(fmt::format("#{} {}/{}명 · ID {}", index, d.Members, d.MaxMembers, d.ID));
  std::string activityLine = fmt::format("{} ({})", d.Activity, d.ActivityID);
  if (d.ExtraActivities > 0) activityLine += fmt::format(" 외 {}", d.ExtraActivities);
  text.meta.push_back(activityLine);
  std::string faction = d.Faction == 0 ? "호드" : "얼라";
  text.meta.push_back(d.ReqIlvl > 0 ? fmt::format("{} · 템렙 {}+", faction, d.ReqIlvl) : faction);
  text.meta.push_back(d.BestRun > 0 ? fmt::format("파장 점수 {} · 이 던전 +{}", d.LeaderScore, d.BestRun)
                                    : fmt::format("파장 점수 {}", d.LeaderScore));

  std::string level = std::to_string(dice.between(2, 18));
  text.title = act.raid ? std::string(dice.pick(kRaidTitles)) : std::string(dice.pick(kDungeonTitles));
  text.title = fill(fill(text.title, "{d}", act.shortName), "{n}", level);
  std::string comment = dice.pick(kComments);
  // The second pick can be the empty entry, which leaves a blank at the end; the loop below
  // removes it, since no reader could see it in the image.
  if (!comment.empty() && dice.chance(0.4)) comment += " " + std::string(dice.pick(kComments));
  while (!comment.empty() && comment.back() == ' ') comment.pop_back();
  text.comment = fill(fill(comment, "{s}", std::to_string(dice.between(15, 30) * 100)), "{i}",
                      std::to_string(dice.between(58, 63) * 10));
  text.leader = d.Leader;
  // Listing time is capture time minus age, so the clock time agrees with the age beside it.
  // substr(11, 5) counts on ten characters of date and a separator before hour and minute.
  std::string madeAt = formatLocalDateTime(takenAt - static_cast<std::int64_t>(d.Age)).substr(11, 5);
  text.listed = madeAt + " · " + ageText(d.Age);
  text.roles = fmt::format("탱 {}/{} · 힐 {}/{} · 딜 {}/{}", t, tMax, h, hMax, dd, dMax);
  // Format 1 carries neither the index nor the quest; the truth holds what the block carries.
  if (opts.format == 1) d.Index = 0, d.QuestID = 0;
  return row;
}

}  // namespace

// Divisions round down: 59 stays in seconds, 3599 gives 59 minutes, 3725 gives 1 hour 2 minutes.
std::string ageText(std::uint32_t s) {
  if (s < 60) return fmt::format("{}초 전", s);
  if (s < 3600) return fmt::format("{}분 전", s / 60);
  return fmt::format("{}시간 {}분 전", s / 3600, s % 3600 / 60);
}

Page generatePage(const PageOptions& opts, int index) {
  Dice search(opts.seed);  // the same for every page of the run
  // Neighbouring seeds start 1000003 apart, so their pages share no dice until an index reaches
  // that number: seed 1 begins at 1000020, seed 2 at 2000023.
  Dice dice(static_cast<std::uint64_t>(opts.seed) * 1000003u + static_cast<std::uint64_t>(index) + 17);
  Page page;
  const bool shortRow = shortRows(opts.version);
  const double pitch = shortRow ? 124 : 136;
  page.text.bottomLine = shortRow ? 90 : 112;

  // The addon scales its panel with the screen height; the bar is a whole number of pixels.
  double scale =
      std::min(static_cast<double>(opts.height) / 1080.0, static_cast<double>(opts.width - 96) / 1280.0);
  scale = static_cast<double>(std::llround(kPanelUnitsWide * scale)) / kPanelUnitsWide;
  PanelSpec panel;
  panel.scale = scale;
  panel.rowOrigin = 40;
  panel.rowPitch = pitch;
  std::int64_t pw = panelWidth(panel);
  panel.y = std::llround(static_cast<double>(opts.height) * 0.04);
  std::int64_t room = std::max<std::int64_t>(opts.width - pw, 0);
  // Keeps about a tenth of the free width clear on both sides: room 1000 gives x from 100 to 900.
  panel.x = room / 10 + dice.between(0, std::max<std::int64_t>(room * 8 / 10, 0));
  const double unitsBelow = static_cast<double>(opts.height - panel.y) / scale - panel.rowOrigin - 12;
  // At scale 1 and height 1080 the panel starts at 43, leaving 1080 - 43 - 40 - 12 = 985 units, 7
  // rows of 136. A small screen still gets one row.
  int fit = std::clamp(static_cast<int>(unitsBelow / pitch), 1, 8);
  int rowsPerPage = opts.rows > 0 ? std::min(opts.rows, fit) : fit;

  Header& h = page.header;
  h.Version = opts.version;
  // Run, total and realm come from search, so all pages of a run agree on them; a draw here must
  // not depend on index.
  h.RunID = search.next();
  h.TakenAt = static_cast<std::uint32_t>(opts.takenAt + static_cast<std::int64_t>(index) * 45);
  h.Total = search.between(rowsPerPage * 2, rowsPerPage * 12);
  // Set after the draw, so that the realm drawn later from search stays the same with or without a
  // given total.
  if (opts.total > 0) h.Total = opts.total;
  h.Pages = (h.Total + rowsPerPage - 1) / rowsPerPage;
  // With 50 results at 7 a page there are 56 / 7 = 8 pages; index 7 is page 8, starting at 50 with
  // one row, and index 8 goes back to page 1.
  h.Page = index % h.Pages + 1;
  h.FirstIdx = (h.Page - 1) * rowsPerPage + 1;
  h.Source = 1;
  h.Region = 3;
  h.CategoryID = 2;
  h.Locale = "koKR";
  h.Build = "11.0.7";
  h.Realm = kRealms[search.next() % std::size(kRealms)];
  std::int64_t onPage = std::min<std::int64_t>(rowsPerPage, h.Total - h.FirstIdx + 1);

  for (std::int64_t i = 0; i < onPage; ++i) {
    GeneratedRow row = makeRow(dice, opts, h.FirstIdx + i, h.TakenAt);
    row.block = !dice.chance(opts.textOnlyShare);
    if (row.block) row.text.meta.resize(1);  // the block covers the further metadata lines
    page.rows.push_back(std::move(row));
  }
  std::string lastShown = std::to_string(h.FirstIdx + onPage - 1);
  page.text.header =
      fmt::format("QuillmarenSnapshot v{} · 페이지 {} / {} · 결과 {} · #{} – #{} · {}", h.Version, h.Page,
                  h.Pages, h.Total, h.FirstIdx, lastShown, formatLocalDateTime(h.TakenAt));

  if (opts.headerBlock) panel.headerFrame = frame(kHeaderFormat, encodeHeader(h));
  // A row without a block keeps its place in the frame list with an empty frame.
  for (const auto& row : page.rows) {
    page.text.rows.push_back(row.text);
    panel.rowFrames.push_back(row.block ? frame(opts.format, encodePayload(row.data, opts.format))
                                        : std::string());
  }
  // Uses the rows really on the page, so a last page can be shorter: 7 rows of 136 give 40 + 952 +
  // 12 = 1004 units, 1 row 188.
  panel.heightUnits =
      static_cast<std::int64_t>(std::ceil(panel.rowOrigin + pitch * static_cast<double>(onPage) + 12));
  page.shot.width = opts.width;
  page.shot.height = opts.height;
  page.shot.seed = opts.seed + static_cast<std::uint32_t>(index);
  page.shot.panel = panel;
  return page;
}

Image drawPage(const Page& page, TextRenderer& font) {
  // drawPanel draws a block in every row of its frame list; rows without a block must stay bare,
  // so the row blocks are drawn here, each at the place drawPanel would give it.
  ShotSpec shot = page.shot;
  PanelSpec& p = *shot.panel;
  // shot is a copy, so emptying its frame list leaves the page whole; truthJSON still reads the
  // frames there.
  std::vector<std::string> frames = std::move(p.rowFrames);
  p.rowFrames.clear();
  Image img = drawShot(shot);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].empty()) continue;
    double top = p.rowOrigin + static_cast<double>(i) * p.rowPitch + kRowBlockBelowTop;
    top = static_cast<double>(nearest(top * p.scale)) / p.scale;
    drawBlock(img, p, kRowBlockLeft, top, kRowBlockColumns, kRowBlockRows, frames[i]);
  }
  drawPanelText(img, p, page.text, font);
  return img;
}

nlohmann::ordered_json truthJSON(const Page& page, const std::string& file) {
  using nlohmann::ordered_json;
  const PanelSpec& p = *page.shot.panel;
  ordered_json rows = ordered_json::array();
  for (size_t i = 0; i < page.rows.size(); ++i) {
    const GeneratedRow& r = page.rows[i];
    // slot counts from 1. format is the first byte of the frame and null for a text-only row,
    // whose data is still listed in full.
    rows.push_back(
        {{"slot", i + 1},
         {"format",
          r.block ? ordered_json(p.rowFrames[i].empty() ? 0 : static_cast<std::uint8_t>(p.rowFrames[i][0]))
                  : ordered_json(nullptr)},
         {"block", r.block},
         {"data", dataJSON(r.data)},
         {"text",
          {{"meta", r.text.meta},
           {"title", r.text.title},
           {"comment", r.text.comment},
           {"leader", r.text.leader},
           {"listed", r.text.listed},
           {"roles", r.text.roles}}}});
  }
  return {{"file", file},
          {"width", page.shot.width},
          {"height", page.shot.height},
          {"panel",
           {{"x", p.x},
            {"y", p.y},
            {"scale", p.scale},
            {"width", panelWidth(p)},
            {"height", panelHeight(p)},
            {"rowOrigin", p.rowOrigin},
            {"rowPitch", p.rowPitch},
            {"bottomLine", page.text.bottomLine}}},
          {"header", headerJSON(page.header)},
          {"headerBlock", p.headerFrame.has_value()},
          {"headerText", page.text.header},
          {"rows", std::move(rows)},
          {"captions", {kLeaderCaption, kListedCaption}}};
}

}  // namespace qc::shotgen
