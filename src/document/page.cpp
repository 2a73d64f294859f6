#include "document/page.h"

#include <charconv>
#include <cmath>

#include "base/clock.h"
#include "base/sha256.h"
#include "base/text.h"
#include "status/config.h"

namespace qc {

std::optional<std::string_view> sourceNames(std::int64_t source) {
  if (source == 1) return "panel";
  if (source == 2) return "api";
  return std::nullopt;
}

std::optional<std::string_view> factionNames(std::int64_t faction) {
  if (faction == 0) return "horde";
  if (faction == 1) return "alliance";
  return std::nullopt;
}

std::vector<std::vector<std::int64_t>> groupMembers(const std::vector<Member>& members) {
  std::vector<std::vector<std::int64_t>> out;
  for (const Member& m : members) {
    const std::int64_t spec = m.SpecID > 0 ? m.SpecID : m.Spec;
    if (m.Leader) {
      out.push_back({m.ClassID, spec, m.Role, 1, 1});
      continue;
    }
    bool merged = false;
    for (auto& e : out) {
      if (e.size() == 4 && e[0] == m.ClassID && e[1] == spec && e[2] == m.Role) {
        ++e[3];
        merged = true;
        break;
      }
    }
    if (!merged) out.push_back({m.ClassID, spec, m.Role, 1});
  }
  return out;
}

namespace {

constexpr std::uint32_t kNoAge = 0xFFFFFFFF;
constexpr std::int64_t kNoCount = 255;

ListingJSON listingOf(const Row& row) {
  ListingJSON l;
  l.slot = row.Slot;
  if (row.DataStatus != "ok") l.status = row.DataStatus;
  auto fromRowLeader = [&] {
    l.leader = row.Leader;
    l.leaderConf = row.ConfLeader.value_or(0);
  };
  if (row.Data) {
    const qc::Data& d = *row.Data;
    l.guid = d.GUID;
    if (d.ActivityID > 0) l.activityId = d.ActivityID;
    l.moreActivities = d.ExtraActivities;
    if (!d.Leader.empty()) {
      l.leader = d.Leader;
    } else {
      fromRowLeader();
    }
    if (auto f = factionNames(d.Faction)) l.faction = *f;
    if (d.ReqIlvl > 0) l.minIlvl = d.ReqIlvl;
    for (const ListingFlag& f : listingFlags) {
      if (d.Flags & f.bit) l.flags.emplace_back(f.name);
    }
    if (d.Playstyle > 0) l.playstyle = d.Playstyle;
    if (d.Age != kNoAge) {
      l.age = d.Age;
    } else {
      l.age = row.ListedSeconds;
    }
    if (!(d.Roles[0] == kNoCount && d.Roles[1] == kNoCount && d.Roles[2] == kNoCount)) {
      l.roles = std::array<std::int64_t, 3>{d.Roles[0] % 255, d.Roles[1] % 255, d.Roles[2] % 255};
    }
    l.members = groupMembers(d.List);
  } else {
    l.guid = row.GUID;
    if (row.ActivityID.value_or(0) > 0) l.activityId = *row.ActivityID;
    fromRowLeader();
    l.minIlvl = row.ReqIlvl.value_or(0);
    l.age = row.ListedSeconds;
  }
  l.title = row.Title;
  if (!row.Title.empty()) l.titleConf = row.ConfTitle;
  l.comment = row.Comment;
  if (!row.Comment.empty()) l.commentConf = row.ConfComm;
  return l;
}

// The first row that supplies a name or a maximum for an activity wins that value.
void noteActivity(std::map<std::string, ActivityJSON>& activities, const Row& row, std::int64_t id) {
  std::optional<std::string> name;
  std::optional<std::int64_t> max;
  if (row.Data) {
    name = row.Data->Activity;
    if (row.Data->MaxMembers != kNoCount) max = row.Data->MaxMembers;
  } else {
    name = row.Activity;
    max = row.MaxMembers;
  }
  if (name && name->empty()) name.reset();
  ActivityJSON& a = activities[std::to_string(id)];
  if (!a.name) a.name = name;
  if (!a.max) a.max = max;
}

}  // namespace

PageJSON BuildPage(std::string_view imageName, std::string_view png, const Snapshot& snap) {
  PageJSON p;
  p.schema = kPageSchema;
  p.client = ClientJSON{kVersion, snap.Version, "windows"};

  CaptureJSON& c = p.capture;
  if (snap.HeaderStatus != "ok") c.headerStatus = snap.HeaderStatus;
  c.page = snap.Page.value_or(0);
  c.pages = snap.Pages.value_or(0);
  c.total = snap.Total;
  c.firstIndex = snap.FirstIndex.value_or(0);
  if (c.firstIndex == 0) {
    for (const Row& r : snap.Rows) {
      if (r.Index) {
        c.firstIndex = *r.Index - r.Slot + 1;
        break;
      }
    }
  }
  if (snap.TakenAtUnix >= 1) {
    c.takenAt = formatRFC3339Local(snap.TakenAtUnix);
  } else if (auto t = parseLocalDateTime(snap.TakenAt)) {
    c.takenAt = formatRFC3339Local(*t);
  }
  if (snap.Header) {
    const qc::Header& h = *snap.Header;
    c.snapshotId = std::to_string(h.TakenAt) + "-" + std::to_string(h.RunID);
    if (auto s = sourceNames(h.Source)) c.source = *s;
    c.region = h.Region;
    c.realm = h.Realm;
    c.locale = h.Locale;
    c.build = h.Build;
    if (h.CategoryID > 0 || !h.Search.empty()) c.search = SearchJSON{h.CategoryID, h.Search};
  }

  p.image = ImageJSON{std::string(imageName), sha256(png)};

  for (const Row& row : snap.Rows) {
    ListingJSON l = listingOf(row);
    if (l.activityId > 0) noteActivity(p.activities, row, l.activityId);
    p.listings.push_back(std::move(l));
  }
  return p;
}

namespace {

// Compact JSON in a fixed member order. Texts are UTF-8 as they are, with only the escapes JSON
// requires; a byte that is not UTF-8 is written as \ufffd.
class Writer {
 public:

  void beginObject() { sep(), out_ += '{', first_ = true; }
  void endObject() { out_ += '}', first_ = false; }
  void beginArray() { sep(), out_ += '[', first_ = true; }
  void endArray() { out_ += ']', first_ = false; }
  void key(std::string_view k) {
    sep();
    text(k);
    out_ += ':';
    first_ = true;  // the value follows without a comma
  }
  void value(std::string_view s) { sep(), text(s); }
  void value(std::int64_t v) { sep(), out_ += std::to_string(v); }
  bool value(double v) {
    sep();
    if (!std::isfinite(v)) return false;
    // Fixed notation in the shortest form that reads back the same, exponent form only for very
    // small magnitudes, written without a leading zero in the exponent. Large values stay in
    // plain decimals, however many digits they take (up to 309 for the largest double).
    const double a = std::fabs(v);
    const bool exp = a != 0 && a < 1e-6;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (exp) {
      auto e = s.find("e-0");
      if (e != std::string::npos && e + 3 < s.size()) s.erase(e + 2, 1);
    }
    out_ += s;
    return true;
  }
  std::string take() { return std::move(out_); }

 private:
  void sep() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void text(std::string_view s) {
    out_ += '"';
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        switch (c) {
          case '"': out_ += "\\\""; break;
          case '\\': out_ += "\\\\"; break;
          case '\n': out_ += "\\n"; break;
          case '\r': out_ += "\\r"; break;
          case '\t': out_ += "\\t"; break;
          default:
            if (c < 0x20) {
              static constexpr char kHex[] = "0123456789abcdef";
              out_ += "\\u00";
              out_ += kHex[c >> 4];
              out_ += kHex[c & 15];
            } else {
              out_ += static_cast<char>(c);
            }
        }
        ++i;
        continue;
      }
      Rune r = decodeRune(s, i);
      if (r.cp == kReplacementChar && r.len == 1) {
        out_ += "\\ufffd";
      } else {
        out_.append(s.substr(i, r.len));
      }
      i += r.len;
    }
    out_ += '"';
  }

  std::string out_;
  bool first_ = true;
};

}  // namespace

Result<std::string> MarshalPage(const PageJSON& p) {
  Writer w;
  bool finite = true;
  auto str = [&](std::string_view k, const std::string& v) {
    if (!v.empty()) w.key(k), w.value(v);
  };
  auto num = [&](std::string_view k, std::int64_t v) {
    if (v != 0) w.key(k), w.value(v);
  };
  auto optNum = [&](std::string_view k, const std::optional<std::int64_t>& v) {
    if (v) w.key(k), w.value(*v);
  };
  auto optConf = [&](std::string_view k, const std::optional<double>& v) {
    if (v) w.key(k), finite = w.value(*v) && finite;
  };

  w.beginObject();
  w.key("schema"), w.value(p.schema);
  w.key("client");
  w.beginObject();
  str("companion", p.client.companion);
  str("addon", p.client.addon);
  str("os", p.client.os);
  w.endObject();

  const CaptureJSON& c = p.capture;
  w.key("capture");
  w.beginObject();
  str("snapshotId", c.snapshotId);
  str("takenAt", c.takenAt);
  num("page", c.page);
  num("pages", c.pages);
  optNum("total", c.total);
  num("firstIndex", c.firstIndex);
  str("source", c.source);
  num("region", c.region);
  str("realm", c.realm);
  str("locale", c.locale);
  str("build", c.build);
  if (c.search) {
    w.key("search");
    w.beginObject();
    num("categoryId", c.search->categoryId);
    str("text", c.search->text);
    w.endObject();
  }
  str("headerStatus", c.headerStatus);
  w.endObject();

  w.key("image");
  w.beginObject();
  str("file", p.image.file);
  str("sha256", p.image.sha256);
  w.endObject();

  if (!p.activities.empty()) {
    w.key("activities");
    w.beginObject();
    for (const auto& [id, a] : p.activities) {
      w.key(id);
      w.beginObject();
      if (a.name) w.key("name"), w.value(*a.name);
      optNum("max", a.max);
      w.endObject();
    }
    w.endObject();
  }

  w.key("listings");
  w.beginArray();
  for (const ListingJSON& l : p.listings) {
    w.beginObject();
    w.key("slot"), w.value(l.slot);
    str("status", l.status);
    str("guid", l.guid);
    num("activityId", l.activityId);
    num("moreActivities", l.moreActivities);
    str("leader", l.leader);
    optConf("leaderConf", l.leaderConf);
    str("faction", l.faction);
    num("minIlvl", l.minIlvl);
    if (!l.flags.empty()) {
      w.key("flags");
      w.beginArray();
      for (const auto& f : l.flags) w.value(f);
      w.endArray();
    }
    num("playstyle", l.playstyle);
    optNum("age", l.age);
    if (l.roles) {
      w.key("roles");
      w.beginArray();
      for (std::int64_t r : *l.roles) w.value(r);
      w.endArray();
    }
    if (!l.members.empty()) {
      w.key("members");
      w.beginArray();
      for (const auto& m : l.members) {
        w.beginArray();
        for (std::int64_t v : m) w.value(v);
        w.endArray();
      }
      w.endArray();
    }
    str("title", l.title);
    optConf("titleConf", l.titleConf);
    str("comment", l.comment);
    optConf("commentConf", l.commentConf);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  if (!finite) return fail("json: unsupported value: a confidence that is not a finite number");
  return w.take();
}

}  // namespace qc
