/*
 * Turns headers and listing rows into byte strings and wraps a payload as a checked frame. Both
 * encoders push their fields into a fresh writer, big-endian and with no tags or padding, so the
 * order of the calls is itself the layout a decoder must follow. The payload does not carry its
 * format number; frame puts it in front.
 */
#include "payloads.h"

#include <algorithm>

#include "decode/codec.h"

namespace qc::shotgen {

namespace {

class writer {
 public:
  void u8(std::int64_t v) { out_.push_back(static_cast<char>(v & 0xFF)); }
  // High byte first: 300 becomes 0x01 0x2C. The mask in u8 drops higher bits without an error.
  void u16(std::int64_t v) { u8(v >> 8), u8(v); }
  void u32(std::int64_t v) { u16(v >> 16), u16(v); }
  void str(std::string_view s) {
    s = s.substr(0, std::min<size_t>(s.size(), 255));
    u8(static_cast<std::int64_t>(s.size()));
    out_.append(s);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Index counts from 0. In "1.10.3" with index 1, the first dot resets v and the second returns 10.
// The last part has no dot after it, so it is returned after the loop; a missing part gives 0.
std::int64_t versionPart(std::string_view version, int index) {
  std::int64_t v = 0;
  int part = 0;
  for (char c : version) {
    if (c == '.') {
      if (part++ == index) return v;
      v = 0;
    } else if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
    }
  }
  return part == index ? v : 0;
}

}  // namespace

std::string encodeHeader(const Header& h) {
  writer w;
  for (int i = 0; i < 3; ++i) w.u8(versionPart(h.Version, i));
  w.u32(h.RunID);
  w.u32(h.TakenAt);
  w.u16(h.Page);
  w.u16(h.Pages);
  w.u16(h.Total);
  w.u16(h.FirstIdx);
  w.u8(h.Source);
  w.u8(h.Region);
  w.u16(h.CategoryID);
  w.str(h.Locale);
  w.str(h.Build);
  w.str(h.Realm);
  w.str(h.Search);
  return w.take();
}

std::string encodePayload(const Data& d, std::uint8_t format) {
  writer w;
  if (format >= 2) w.u16(d.Index);
  w.u32(d.ID);
  w.u8(d.Members);
  w.u8(d.MaxMembers);
  w.u16(d.ActivityID);
  w.u8(d.ExtraActivities);
  w.u8(d.Flags);
  w.u8(d.Faction);
  w.u16(d.ReqIlvl);
  w.u16(d.ReqScore);
  w.u16(d.ReqPvp);
  w.u16(d.ReqHonor);
  w.u16(d.LeaderScore);
  w.u8(d.BestRun);
  w.u8(d.BestRunTimed);
  w.u16(d.LeaderPvp);
  w.u8(d.Playstyle);
  w.u32(d.Age);
  for (auto r : d.Roles) w.u8(r);
  w.u8(d.BNetFriends);
  w.u8(d.CharFriends);
  w.u8(d.Guild);
  w.u8(static_cast<std::int64_t>(d.List.size()));
  for (const Member& m : d.List) {
    w.u8(m.ClassID);
    if (format == 3) {
      w.u16(m.SpecID);
      w.u8((m.Role & 3) << 1 | (m.Leader ? 1 : 0));
    } else {
      // Spec 5, role 2 and leader give 40 + 4 + 1 = 45.
      w.u8((m.Spec & 31) << 3 | (m.Role & 3) << 1 | (m.Leader ? 1 : 0));
    }
  }
  w.str(d.GUID);
  w.str(d.Leader);
  w.str(d.Activity);
  w.str(d.PlaystyleLabel);
  if (format >= 2) w.u32(d.QuestID);
  return w.take();
}

std::string frame(std::uint8_t format, std::string_view payload) {
  writer w;
  w.u8(format);
  w.u16(static_cast<std::int64_t>(payload.size()));
  std::string out = w.take() + std::string(payload);
  // Summed before it is appended, over the format and length bytes too. A 300-byte payload makes a
  // 305-byte frame.
  std::uint16_t sum = Checksum(out);
  out.push_back(static_cast<char>(sum >> 8));
  out.push_back(static_cast<char>(sum & 0xFF));
  return out;
}

}  // namespace qc::shotgen
