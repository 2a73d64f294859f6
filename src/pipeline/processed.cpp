#include "pipeline/processed.h"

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

}  // namespace

void ProcessedRecord::loadProcessed() {
  auto text = readFile(file_, kMaxRecordBytes);
  if (!text) return;
  json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return;
  for (const auto& [name, entry] : doc.items()) {
    if (!entry.is_object() && !entry.is_null()) return;  // not the record's shape: ignore the file
  }
  entries_ = std::move(doc);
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
  saveProcessedLocked();
}

std::optional<std::string> ProcessedRecord::processedBySHA(const std::string& sha256) const {
  std::lock_guard lock(mu_);
  for (const auto& [name, entry] : entries_.items()) {
    if (!entry.is_object()) continue;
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
  // Names come from the file system and may hold bytes that are not UTF-8: those are written as
  // U+FFFD rather than failing the whole write.
  (void)writeFileAtomic(file_, writeJSON(entries_, 2));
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
