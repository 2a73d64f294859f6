#include "decode/records.h"

#include <fmt/format.h>

#include "decode/codec.h"

namespace qc {

std::uint8_t reader::u8() {
  if (pos_ >= p_.size()) {
    if (!err_) err_ = Error(errLength);
    return 0;
  }
  return static_cast<std::uint8_t>(p_[pos_++]);
}

std::uint16_t reader::u16() {
  std::uint16_t hi = u8();
  std::uint16_t lo = u8();
  return static_cast<std::uint16_t>((hi << 8) | lo);
}

std::uint32_t reader::u32() {
  std::uint32_t hi = u16();
  std::uint32_t lo = u16();
  return (hi << 16) | lo;
}

std::string reader::str() {
  size_t n = u8();
  if (pos_ + n > p_.size()) {
    if (!err_) err_ = Error(errLength);
    return {};
  }
  std::string s(p_.substr(pos_, n));
  pos_ += n;
  return s;
}

Decoded<Header> DecodeHeader(std::uint8_t format, std::string_view payload) {
  if (format != kHeaderFormat) return {Header{}, Error(errFormat)};
  reader r(payload);
  Header h;
  int major = r.u8(), minor = r.u8(), patch = r.u8();
  h.Version = fmt::format("{}.{}.{}", major, minor, patch);
  h.RunID = r.u32();
  h.TakenAt = r.u32();
  h.Page = r.u16();
  h.Pages = r.u16();
  h.Total = r.u16();
  h.FirstIdx = r.u16();
  h.Source = r.u8();
  h.Region = r.u8();
  h.CategoryID = r.u16();
  h.Locale = r.str();
  h.Build = r.str();
  h.Realm = r.str();
  h.Search = r.str();
  return {std::move(h), r.err()};
}

Decoded<Data> DecodePayload(std::uint8_t format, std::string_view payload) {
  if (format != 1 && format != 2 && format != 3) return {Data{}, Error(errFormat)};
  reader r(payload);
  Data d;
  if (format >= 2) d.Index = r.u16();
  d.ID = r.u32();
  d.Members = r.u8();
  d.MaxMembers = r.u8();
  d.ActivityID = r.u16();
  d.ExtraActivities = r.u8();
  d.Flags = r.u8();
  d.Faction = r.u8();
  d.ReqIlvl = r.u16();
  d.ReqScore = r.u16();
  d.ReqPvp = r.u16();
  d.ReqHonor = r.u16();
  d.LeaderScore = r.u16();
  d.BestRun = r.u8();
  d.BestRunTimed = r.u8();
  d.LeaderPvp = r.u16();
  d.Playstyle = r.u8();
  d.Age = r.u32();
  for (auto& role : d.Roles) role = r.u8();
  d.BNetFriends = r.u8();
  d.CharFriends = r.u8();
  d.Guild = r.u8();
  const int count = r.u8();  // at most 255 entries, each read from the payload itself
  for (int i = 0; i < count; ++i) {
    Member m;
    m.ClassID = r.u8();
    std::uint8_t bits;
    if (format == 3) {
      m.SpecID = r.u16();
      bits = r.u8();
    } else {
      bits = r.u8();
      m.Spec = bits >> 3;
    }
    m.Role = (bits >> 1) & 3;
    m.Leader = (bits & 1) != 0;
    d.List.push_back(m);
  }
  d.GUID = r.str();
  d.Leader = r.str();
  d.Activity = r.str();
  d.PlaystyleLabel = r.str();
  if (format >= 2) d.QuestID = r.u32();
  return {std::move(d), r.err()};
}

namespace {

constexpr std::string_view kClasses[] = {"전사", "성기사", "사냥꾼",   "도적",   "사제",       "죽음의 기사", "주술사",
                                         "마법사", "흑마법사", "수도사", "드루이드", "악마사냥꾼", "기원사"};

struct SpecList {
  std::string_view names[4];
  int count;
};
constexpr SpecList kSpecs[] = {
    {{"무기", "분노", "방어"}, 3}, {{"신성", "보호", "징벌"}, 3}, {{"야수", "사격", "생존"}, 3},
    {{"암살", "무법", "잠행"}, 3}, {{"수양", "신성", "암흑"}, 3}, {{"혈기", "냉기", "부정"}, 3},
    {{"정기", "고양", "복원"}, 3}, {{"비전", "화염", "냉기"}, 3}, {{"고통", "악마", "파괴"}, 3},
    {{"양조", "운무", "풍운"}, 3}, {{"조화", "야성", "수호", "회복"}, 4}, {{"파멸", "복수", "포식"}, 3},
    {{"황폐", "보존", "증강"}, 3},
};

constexpr std::string_view kRoles[] = {"탱", "힐", "딜"};

}  // namespace

std::optional<std::string_view> className(std::int64_t id) {
  if (id < 1 || id > 13) return std::nullopt;
  return kClasses[id - 1];
}

std::optional<std::string_view> specName(std::int64_t classID, std::int64_t spec) {
  if (classID < 1 || classID > 13) return std::nullopt;
  const SpecList& list = kSpecs[classID - 1];
  if (spec < 1 || spec > list.count) return std::nullopt;
  return list.names[spec - 1];
}

std::optional<std::string_view> roleName(std::int64_t role) {
  if (role < 1 || role > 3) return std::nullopt;
  return kRoles[role - 1];
}

std::string Member::String() const {
  std::string out;
  auto add = [&out](std::string_view w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  if (auto r = roleName(Role)) add(*r);
  if (auto s = specName(ClassID, Spec)) add(*s);
  add(className(ClassID).value_or("직업?"));
  if (Leader) out += "(장)";
  return out;
}

}  // namespace qc
