#pragma once
// The header record (format 16) and row data records (formats 1, 2, 3) carried in block payloads,
// and the game's class, specialization and role names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qc {

// A cursor over one payload. Reads past the end give 0 or empty text and set the error
// "length", which then stays.
class reader {
 public:
  explicit reader(std::string_view payload) : p_(payload) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  // One length byte n, then n bytes as they are. When fewer than n bytes are left: the error,
  // empty text, and the position stays just after the length byte.
  std::string str();
  const std::optional<Error>& err() const { return err_; }

 private:
  std::string_view p_;
  size_t pos_ = 0;
  std::optional<Error> err_;
};

struct Header {
  std::string Version;  // major.minor.patch in decimal
  std::uint32_t RunID = 0;
  std::uint32_t TakenAt = 0;  // Unix seconds; 0 = not given
  std::int64_t Page = 0, Pages = 0, Total = 0, FirstIdx = 0;
  std::int64_t Source = 0, Region = 0, CategoryID = 0;
  std::string Locale, Build, Realm, Search;
  bool operator==(const Header&) const = default;
};

struct Member {
  std::int64_t ClassID = 0;
  std::int64_t SpecID = 0;  // format 3
  std::int64_t Spec = 0;    // formats 1 and 2: index within the class, 1-based; 0 = not given
  std::int64_t Role = 0;    // 1 tank, 2 healer, 3 damage, 0 not given
  bool Leader = false;
  // Display form: role, specialization and class names, "(장)" for the leader.
  std::string String() const;
  bool operator==(const Member&) const = default;
};

struct Data {
  std::int64_t Index = 0;  // formats 2 and 3
  std::uint32_t ID = 0;
  std::int64_t Members = 0, MaxMembers = 0;  // 255 = not given
  std::int64_t ActivityID = 0, ExtraActivities = 0, Flags = 0, Faction = 0;
  std::int64_t ReqIlvl = 0, ReqScore = 0, ReqPvp = 0, ReqHonor = 0;
  std::int64_t LeaderScore = 0, BestRun = 0, BestRunTimed = 0, LeaderPvp = 0, Playstyle = 0;
  std::uint32_t Age = 0;  // seconds; 0xFFFFFFFF = not given
  std::array<std::int64_t, 6> Roles{};
  std::int64_t BNetFriends = 0, CharFriends = 0, Guild = 0;
  std::vector<Member> List;
  std::string GUID, Leader, Activity, PlaystyleLabel;
  std::uint32_t QuestID = 0;  // formats 2 and 3
  bool operator==(const Data&) const = default;
};

template <class T>
struct Decoded {
  T value;
  std::optional<Error> err;  // "format" or "length"; the record holds what was read
};

Decoded<Header> DecodeHeader(std::uint8_t format, std::string_view payload);
Decoded<Data> DecodePayload(std::uint8_t format, std::string_view payload);

// Name tables; nothing when the number is not in the table.
std::optional<std::string_view> className(std::int64_t classID);
std::optional<std::string_view> specName(std::int64_t classID, std::int64_t spec);
std::optional<std::string_view> roleName(std::int64_t role);

}  // namespace qc
