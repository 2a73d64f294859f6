#include "pipeline/processed.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json_scan.h"
#include "base/paths.h"
#include "base/text.h"
#include "document/outbox.h"
#include "text/dump.h"

namespace qc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Larger files are not records this program wrote; they are treated as unreadable.
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;
constexpr auto kKeepFor = std::chrono::hours(720);
// An entry's text is an object of values and objects of values.
constexpr std::size_t kEntryDepth = 2;

// The JSON text of a string as the writer gives it: quoted, with '"', '\' and control characters
// escaped, other characters as they are, and bytes that are not UTF-8 as U+FFFD.
std::string jsonText(std::string_view s) {
  const bool plain = std::none_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
  if (plain && isValidUTF8(s)) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
  }
  return writeJSON(json(std::string(s)));
}

// The members of one object being read, as name and value text.
struct Members {
  std::vector<std::pair<std::string, std::string>> list;

  // The object's compact text: members in ascending order of their names, the later of a name
  // given twice.
  std::string text() {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i + 1 < list.size() && list[i + 1].first == list[i].first) continue;
      if (out.size() > 1) out += ',';
      out += jsonText(list[i].first);
      out += ':';
      out += list[i].second;
    }
    out += '}';
    list.clear();
    return out;
  }
};

// Builds the record from the file as a stream, each entry straight into its compact text: only
// what an entry can hold is kept (values, and objects of values), so that a broken or hostile
// file costs no more memory than its entries. A file that is not an object of objects (or
// nulls) fails. Inside an entry, arrays and objects nested deeper than an entry's own objects
// are left out, as are numbers that no double holds; the rest of the entry is kept.
struct RecordReader {
  JsonScanner* scan = nullptr;
  std::map<std::string, std::string>* out = nullptr;
  std::size_t depth = 0;  // objects open that are kept: 1 the record, 2 an entry, 3 an object in it
  std::size_t skip = 0;   // depth inside a value that is left out
  std::string name;       // the entry being read
  std::string member;     // the member name that came last inside it
  std::string objectKey;  // the member whose object is being read (depth 3)
  Members entry, object;

  bool stop(const char* why) {
    scan->stop(why);
    return false;
  }
  bool startObject() {
    if (skip > 0) return ++skip, true;
    if (depth == 2) objectKey = member;
    if (depth == 3) return skip = 1, true;  // too deep for a record: left out
    ++depth;
    return true;
  }
  bool startArray() {
    if (skip > 0) return ++skip, true;
    if (depth == 0) return stop("not a JSON object");
    if (depth == 1) return stop("an entry must be an object or null");
    skip = 1;
    return true;
  }
  bool endObject() {
    if (skip > 0) return --skip, true;
    if (depth == 3) entry.list.emplace_back(std::move(objectKey), object.text());
    if (depth == 2) out->insert_or_assign(name, entry.text());
    --depth;
    return true;
  }
  bool endArray() { return --skip, true; }
  bool key(const JsonString& k) {
    if (skip > 0) return true;
    auto t = k.text();
    if (!t) return stop("a member name that cannot be read");
    (depth == 1 ? name : member) = std::move(*t);
    return true;
  }
  bool value(std::string text) {
    if (skip > 0) return true;
    if (depth == 0) return stop("not a JSON object");
    if (depth == 1) {
      if (text != "null") return stop("an entry must be an object or null");
      out->insert_or_assign(name, std::move(text));
      return true;
    }
    (depth == 2 ? entry : object).list.emplace_back(member, std::move(text));
    return true;
  }
  bool string(const JsonString& s) {
    if (skip > 0) return true;
    // Without escapes the text stands as written (the scanner has checked it); with escapes it is
    // written afresh.
    if (s.raw.find('\\') == std::string_view::npos) {
      std::string text;
      text.reserve(s.raw.size() + 2);
      text += '"';
      text += s.raw;
      text += '"';
      return value(std::move(text));
    }
    auto t = s.text();
    if (!t) return stop("a string that cannot be read");
    return value(jsonText(*t));
  }
  bool number(const JsonNumber& n) {
    if (skip > 0) return true;
    if (auto i = n.integer()) return value(fmt::format("{}", *i));
    if (auto d = n.value()) return value(json(*d).dump());
    return depth >= 2 || value(std::string(n.raw));  // inside an entry left out; elsewhere refused
  }
  bool boolean(bool b) { return value(b ? "true" : "false"); }
  bool null() { return value("null"); }
};

std::string randomTmpSuffix() {
  std::random_device rd;
  return fmt::format(".{:08x}{:08x}.tmp", rd(), rd());
}

// The record in the text, if it has the record's shape.
Result<std::map<std::string, std::string>> parseRecord(std::string_view text) {
  std::map<std::string, std::string> entries;
  // Nesting is followed as deep as the text goes: the scanner keeps one bit per level.
  JsonScanner scan(text, text.size() + 1);
  RecordReader reader{.scan = &scan, .out = &entries};
  if (auto ok = scan.run(reader); !ok) return fail(ok.error());
  return entries;
}

// Appends the compact JSON text `c` indented as the writer indents: two spaces per level, one
// member or element a line, ": " after a name; `level` is the level `c` starts at.
void indentInto(std::string& out, std::string_view c, int level) {
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  for (std::size_t i = 0; i < c.size(); ++i) {
    const char ch = c[i];
    switch (ch) {
      case '"': {
        std::size_t j = i + 1;
        while (j < c.size() && c[j] != '"') j += c[j] == '\\' ? 2 : 1;
        out.append(c.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        if (i + 1 < c.size() && c[i + 1] == (ch == '{' ? '}' : ']')) {
          out += ch;
          out += c[++i];
          break;
        }
        out += ch;
        ++level;
        newline();
        break;
      case '}':
      case ']':
        --level;
        newline();
        out += ch;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += ch;
    }
  }
}

// The file's text of the record: members in ascending order at every level, indented by two
// spaces, no final line break.
std::string recordText(const std::map<std::string, std::string>& entries) {
  if (entries.empty()) return "{}";
  std::size_t size = 2;
  for (const auto& [name, text] : entries) size += name.size() + 2 * text.size() + 16;
  std::string out;
  out.reserve(size);
  out += '{';
  for (const auto& [name, text] : entries) {
    out += out.size() == 1 ? "\n  " : ",\n  ";
    out += jsonText(name);
    out += ": ";
    indentInto(out, text, 1);
  }
  out += "\n}";
  return out;
}

// The text member `name` of an entry's text, if it has one.
std::optional<std::string> textMember(std::string_view entry, std::string_view name) {
  auto members = jsonMembers(entry, kEntryDepth, {name});
  if (!members) return std::nullopt;
  auto raw = lastMember(*members, name);
  if (!raw) return std::nullopt;
  return jsonStringOf(*raw);
}

std::optional<TimePoint> entryTime(std::string_view entry) {
  auto at = textMember(entry, "at");
  return at ? parseRFC3339(*at) : std::nullopt;
}

}  // namespace

ProcessedRecord::ProcessedRecord(fs::path outputDir, Clock& clock, Logger* log, std::stop_token stop)
    : file_(outputDir / "processed.json"),
      lockFile_(outputDir / "processed.json.lock"),
      tmpSuffix_(randomTmpSuffix()),
      clock_(clock),
      log_(log),
      stop_(std::move(stop)) {}

Result<void> ProcessedRecord::loadProcessed() {
  auto text = readFile(file_, kMaxRecordBytes);
  if (!text) {
    if (isKind(text.error(), errOpen)) return {};
    unreadableTold_ = true;  // the caller tells it
    return fail(text.error());
  }
  auto doc = parseRecord(*text);
  if (!doc) {
    unreadableTold_ = true;
    return fail(fmt::format("{}: 기록이 아닙니다 ({}) — 다음 기록 때 새로 씁니다", pathText(file_),
                            doc.error().message()));
  }
  entries_ = std::move(*doc);
  return {};
}

bool ProcessedRecord::wasProcessed(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(name);
  return it != entries_.end() && it->second != "null";
}

void ProcessedRecord::markProcessed(const std::string& name, json entry) {
  const auto now = std::chrono::system_clock::to_time_t(clock_.now());
  entry["at"] = formatRFC3339Local(now);
  std::string text = writeJSON(entry);
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(name, std::move(text));
  changed_.insert(name);
  removed_.erase(name);
  saveProcessedLocked();
}

std::optional<std::string> ProcessedRecord::processedBySHA(const std::string& sha256,
                                                           const std::string& except) const {
  std::lock_guard lock(mu_);
  for (const auto& [name, text] : entries_) {
    // Only an entry that holds the fingerprint somewhere is read.
    if (name == except || text.find(sha256) == std::string::npos) continue;
    auto members = jsonMembers(text, kEntryDepth, {"sha256", "duplicateOf"});
    if (!members) continue;
    // A duplicate of `except` only names it again.
    if (auto of = lastMember(*members, "duplicateOf"); of && !except.empty() && jsonStringOf(*of) == except)
      continue;
    auto sha = lastMember(*members, "sha256");
    if (sha && jsonStringOf(*sha) == sha256) return name;
  }
  return std::nullopt;
}

int ProcessedRecord::pruneProcessed(TimePoint now) {
  std::lock_guard lock(mu_);
  int removed = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto when = entryTime(it->second);
    if (when && now - *when > kKeepFor) {
      removed_.insert(it->first);
      changed_.erase(it->first);
      it = entries_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0) saveProcessedLocked();
  return removed;
}

DayCount ProcessedRecord::storedOn(TimePoint now) const {
  const std::tm today = localTime(now);
  std::lock_guard lock(mu_);
  DayCount count;
  for (const auto& [name, text] : entries_) {
    if (text.find("\"outbox\":") == std::string::npos) continue;
    auto members = jsonMembers(text, kEntryDepth, {"at", "outbox", "rows"});
    if (!members || !lastMember(*members, "outbox")) continue;
    auto at = lastMember(*members, "at");
    auto when = at ? jsonStringOf(*at) : std::nullopt;
    auto t = when ? parseRFC3339(*when) : std::nullopt;
    if (!t) continue;
    const std::tm day = localTime(*t);
    if (day.tm_year != today.tm_year || day.tm_mon != today.tm_mon || day.tm_mday != today.tm_mday) continue;
    ++count.pages;
    auto rows = lastMember(*members, "rows");
    auto n = rows ? jsonNumberOf(*rows) : std::nullopt;
    if (n && *n >= 0 && *n <= 1e6) count.rows += static_cast<int>(*n);
  }
  return count;
}

std::optional<TimePoint> ProcessedRecord::oldestEntry() const {
  std::lock_guard lock(mu_);
  std::optional<TimePoint> oldest;
  for (const auto& [name, text] : entries_) {
    auto when = entryTime(text);
    if (when && (!oldest || *when < *oldest)) oldest = when;
  }
  return oldest;
}

std::vector<SentPage> ProcessedRecord::storedPages(std::size_t count) const {
  std::vector<SentPage> pages;
  {
    // Read from each entry's text, as storedOn does: no tree of the whole record is built.
    std::lock_guard lock(mu_);
    for (const auto& [name, text] : entries_) {
      if (text.find("\"outbox\":") == std::string::npos) continue;
      auto members = jsonMembers(text, kEntryDepth, {"at", "outbox", "page", "pages", "rows"});
      if (!members) continue;
      auto doc = lastMember(*members, "outbox");
      auto document = doc ? jsonStringOf(*doc) : std::nullopt;
      auto at = lastMember(*members, "at");
      auto when = at ? jsonStringOf(*at) : std::nullopt;
      auto t = when ? parseRFC3339(*when) : std::nullopt;
      if (!document || !t) continue;
      auto number = [&](std::string_view member) {
        auto raw = lastMember(*members, member);
        auto n = raw ? jsonIntegerOf(*raw) : std::nullopt;
        return n && *n >= 0 && *n <= 1000000 ? static_cast<int>(*n) : 0;
      };
      pages.push_back(SentPage{.document = std::move(*document),
                               .storedAt = *t,
                               .page = number("page"),
                               .pages = number("pages"),
                               .rows = number("rows")});
    }
  }
  std::ranges::stable_sort(pages,
                           [](const SentPage& a, const SentPage& b) { return a.storedAt > b.storedAt; });
  if (pages.size() > count) pages.resize(count);
  return pages;
}

json ProcessedRecord::snapshot() const {
  std::lock_guard lock(mu_);
  json out = json::object();
  for (const auto& [name, text] : entries_) out[name] = json::parse(text);
  return out;
}

void ProcessedRecord::saveProcessedLocked() {
  auto lock = FileLock::acquire(lockFile_, clock_, kRecordLockWait, stop_);
  if (!lock && (is(lock.error(), errLockBusy) || is(lock.error(), errStopped))) {
    // Another process holds the file (or the program quits): the changes stay in memory and
    // the next save writes them.
    if (log_ && !putOffLogged_ && !is(lock.error(), errStopped)) {
      log_->logf("처리 기록 저장을 미룹니다: {} — 다음 기록 때 다시 씁니다", lock.error().message());
      putOffLogged_ = true;
    }
    return;
  }
  // What another process wrote since is kept: its entries, with this process's changes on top.
  // Without a lock file, or with a file that is not a record, this process's record is written
  // as is.
  if (lock) {
    auto text = readFile(file_, kMaxRecordBytes);
    const bool missing = !text && isKind(text.error(), errOpen);
    Result<std::map<std::string, std::string>> disk = fail(Error("no file"));
    if (text) {
      disk = parseRecord(*text);
      std::string().swap(*text);  // not held beside the record while it is written
    } else {
      disk = fail(text.error());
    }
    if (disk) {
      for (const std::string& name : changed_) disk->insert_or_assign(name, entries_[name]);
      for (const std::string& name : removed_) disk->erase(name);
      entries_ = std::move(*disk);
      unreadableTold_ = false;
    } else if (!missing && !unreadableTold_) {
      if (log_) {
        log_->logf("처리 기록 {} 을 기록으로 읽지 못해 이 프로세스의 기록으로 바꿉니다: {}", pathText(file_),
                   disk.error().message());
      }
      unreadableTold_ = true;
    }
  }
  // Names that are not UTF-8 are skipped before they are recorded; any other such text is
  // written as U+FFFD rather than failing the whole write.
  if (!writeFileAtomic(file_, recordText(entries_), tmpSuffix_)) return;
  changed_.clear();
  removed_.clear();
  putOffLogged_ = false;
}

void deleteReported(const fs::path& path, bool deleteShots, Logger& log) {
  if (!deleteShots) return;
  const std::string name = pathText(path.filename());
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log.logf("스샷 삭제 실패 {}: remove {}: {}", name, pathText(path), ec.message());
    return;
  }
  log.logf("처리된 스샷 삭제: {}", name);
}

std::vector<SentPage> recentPages(const ProcessedRecord& record, const fs::path& outputDir,
                                  std::size_t count) {
  std::vector<SentPage> pages = record.storedPages(count);
  const Outbox outbox(outputDir);
  for (SentPage& p : pages) p.state = outbox.stateOf(p.document);
  return pages;
}

}  // namespace qc
