#include "pipeline/processed.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "base/files.h"
#include "base/json_scan.h"
#include "base/paths.h"
#include "document/outbox.h"
#include "text/dump.h"

namespace qc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Larger files are not records this program wrote; they are treated as unreadable.
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;
constexpr auto kKeepFor = std::chrono::hours(720);
// The record is an object of entries whose members are values or objects of values ("view"):
// deeper nesting is not a record this program wrote.
constexpr std::size_t kRecordDepth = 3;

// Builds the record from the file as a stream: only what an entry can hold is kept (values and
// objects of values), so that a broken or hostile file costs no more memory than its entries.
// A file that is not an object of objects (or nulls) fails; inside an entry, a member whose
// text cannot be decoded, or an array, is left out.
struct RecordReader {
  json doc;
  std::vector<json*> open;  // the objects being filled, outermost first
  std::string name;         // the member name that came last
  bool keyOk = false;       // it could be decoded
  std::size_t skip = 0;     // depth inside an array that is left out

  bool startObject() {
    if (skip > 0) return ++skip, true;
    if (open.empty()) {
      doc = json::object();
      open.push_back(&doc);
      return true;
    }
    if (!keyOk) return ++skip, true;
    json& slot = (*open.back())[name];
    slot = json::object();
    open.push_back(&slot);
    return true;
  }
  bool startArray() {
    if (open.size() < 2) return false;  // the record and its entries are objects
    ++skip;
    return true;
  }
  bool endObject() {
    if (skip > 0) return --skip, true;
    open.pop_back();
    return true;
  }
  bool endArray() { return --skip, true; }
  bool key(const JsonString& k) {
    if (skip > 0) return true;
    auto t = k.text();
    keyOk = t.has_value();
    if (keyOk) name = std::move(*t);
    // Entries must be named; a member of an entry that cannot be named is left out.
    return keyOk || open.size() > 1;
  }
  bool value(json v) {
    if (skip > 0) return true;
    if (open.size() < 2 && !v.is_null()) return false;  // an entry must be an object or null
    if (open.empty()) return false;
    if (keyOk) (*open.back())[name] = std::move(v);
    return true;
  }
  bool string(const JsonString& s) {
    auto t = s.text();
    return t ? value(std::move(*t)) : (skip > 0 || open.size() > 1);
  }
  bool number(const JsonNumber& n) {
    if (auto i = n.integer()) return value(*i);
    if (auto d = n.value()) return value(*d);
    return skip > 0 || open.size() > 1;
  }
  bool boolean(bool b) { return value(b); }
  bool null() { return value(nullptr); }
};

std::string randomTmpSuffix() {
  std::random_device rd;
  return fmt::format(".{:08x}{:08x}.tmp", rd(), rd());
}

// The record in the file, if it can be read and has the record's shape.
std::optional<json> parseRecord(const std::string& text) {
  RecordReader reader;
  JsonScanner scan(text, kRecordDepth);
  if (!scan.run(reader) || !reader.doc.is_object()) return std::nullopt;
  return std::move(reader.doc);
}

std::optional<json> readRecord(const fs::path& file) {
  auto text = readFile(file, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parseRecord(*text);
}

}  // namespace

ProcessedRecord::ProcessedRecord(fs::path outputDir, const Clock& clock)
    : file_(outputDir / "processed.json"),
      lockFile_(outputDir / "processed.json.lock"),
      tmpSuffix_(randomTmpSuffix()),
      clock_(clock) {}

Result<void> ProcessedRecord::loadProcessed() {
  auto text = readFile(file_, kMaxRecordBytes);
  if (!text) {
    if (isKind(text.error(), errOpen)) return {};
    return fail(text.error());
  }
  // A file without the record's shape is ignored (and replaced by the next save).
  if (auto doc = parseRecord(*text)) entries_ = std::move(*doc);
  return {};
}

bool ProcessedRecord::wasProcessed(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(name);
  return it != entries_.end() && !it->is_null();
}

void ProcessedRecord::markProcessed(const std::string& name, json entry) {
  const auto now = std::chrono::system_clock::to_time_t(clock_.now());
  entry["at"] = formatRFC3339Local(now);
  std::lock_guard lock(mu_);
  entries_[name] = std::move(entry);
  changed_.insert(name);
  removed_.erase(name);
  saveProcessedLocked();
}

std::optional<std::string> ProcessedRecord::processedBySHA(const std::string& sha256,
                                                           const std::string& except) const {
  std::lock_guard lock(mu_);
  for (const auto& [name, entry] : entries_.items()) {
    if (!entry.is_object() || name == except) continue;
    // A duplicate of `except` only names it again.
    if (auto of = entry.find("duplicateOf"); !except.empty() && of != entry.end() && *of == except) continue;
    auto it = entry.find("sha256");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == sha256) return name;
  }
  return std::nullopt;
}

int ProcessedRecord::pruneProcessed(TimePoint now) {
  std::lock_guard lock(mu_);
  int removed = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    std::string at;
    if (it->is_object()) {
      auto a = it->find("at");
      if (a != it->end() && a->is_string()) at = a->get<std::string>();
    }
    auto when = parseRFC3339(at);
    if (when && now - *when > kKeepFor) {
      removed_.insert(it.key());
      changed_.erase(it.key());
      it = entries_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0) saveProcessedLocked();
  return removed;
}

json ProcessedRecord::snapshot() const {
  std::lock_guard lock(mu_);
  return entries_;
}

void ProcessedRecord::saveProcessedLocked() {
  auto lock = FileLock::acquire(lockFile_);
  // What another process wrote since is kept: its entries, with this process's changes on top.
  // Without the lock, or with a file that cannot be read, this process's record is written as is.
  json merged = entries_;
  if (lock) {
    if (auto disk = readRecord(file_)) {
      merged = std::move(*disk);
      for (const std::string& name : changed_) merged[name] = entries_[name];
      for (const std::string& name : removed_) merged.erase(name);
    }
  }
  // Names that are not UTF-8 are skipped before they are recorded; any other such text is
  // written as U+FFFD rather than failing the whole write.
  if (!writeFileAtomic(file_, writeJSON(merged, 2), tmpSuffix_)) return;
  entries_ = std::move(merged);
  changed_.clear();
  removed_.clear();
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
  const json entries = record.snapshot();
  std::vector<SentPage> pages;
  for (const auto& [name, e] : entries.items()) {
    if (!e.is_object()) continue;
    const auto doc = e.find("outbox");
    const auto at = e.find("at");
    if (doc == e.end() || !doc->is_string() || at == e.end() || !at->is_string()) continue;
    const std::optional<TimePoint> when = parseRFC3339(at->get<std::string>());
    if (!when) continue;
    auto number = [&](const char* member) {
      const auto v = e.find(member);
      return v != e.end() && v->is_number_integer() ? static_cast<int>(v->get<std::int64_t>()) : 0;
    };
    pages.push_back(SentPage{.document = doc->get<std::string>(),
                             .storedAt = *when,
                             .page = number("page"),
                             .pages = number("pages"),
                             .rows = number("rows")});
  }
  std::ranges::sort(pages, [](const SentPage& a, const SentPage& b) { return a.storedAt > b.storedAt; });
  if (pages.size() > count) pages.resize(count);
  const fs::path outbox = outboxDir(outputDir);
  for (SentPage& p : pages) {
    std::error_code ec;
    const fs::path file = pathFromUTF8(p.document);
    if (p.document.find('/') != std::string::npos || p.document.find('\\') != std::string::npos) {
      p.state = "accepted";  // not a name this program wrote; nothing in the outbox to look at
    } else if (fs::exists(outbox / file, ec)) {
      p.state = "waiting";
    } else if (fs::exists(outbox / "rejected" / file, ec)) {
      p.state = "rejected";
    } else {
      p.state = "accepted";
    }
  }
  return pages;
}

}  // namespace qc
