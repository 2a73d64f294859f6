#include "pipeline/processed.h"

#include <fmt/format.h>

#include <random>

#include "base/files.h"
#include "base/paths.h"
#include "text/dump.h"

namespace qc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Larger files are not records this program wrote; they are treated as unreadable.
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;
constexpr auto kKeepFor = std::chrono::hours(720);

std::string randomTmpSuffix() {
  std::random_device rd;
  return fmt::format(".{:08x}{:08x}.tmp", rd(), rd());
}

// The record in the file, if it can be read and has the record's shape.
std::optional<json> readRecord(const fs::path& file) {
  auto text = readFile(file, kMaxRecordBytes);
  if (!text) return std::nullopt;
  json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  for (const auto& [name, entry] : doc.items()) {
    if (!entry.is_object() && !entry.is_null()) return std::nullopt;
  }
  return doc;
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
  if (auto doc = readRecord(file_)) entries_ = std::move(*doc);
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

}  // namespace qc
