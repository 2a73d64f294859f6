#pragma once
// The record of screenshots already dealt with (stored, duplicate, or skipped for good), kept in
// memory and written whole to "processed.json" in the output folder after every change. Another
// process may keep the same file (the file road beside the tray): every save merges this
// process's changes into the file as it is then, under a lock ("processed.json.lock").

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "status/status.h"

namespace qc {

class ProcessedRecord {
 public:
  ProcessedRecord(std::filesystem::path outputDir, const Clock& clock);

  // Reads processed.json; a missing, unreadable or undecodable file leaves the record empty.
  // Gives the reason when the file exists but cannot be read (no regular file, too large, a read
  // error). Runs before any other task exists.
  Result<void> loadProcessed();

  // True when the record holds a non-null entry under the name.
  bool wasProcessed(const std::string& name) const;

  // Stores the entry under the name with "at" set to now (local RFC 3339), then saves.
  void markProcessed(const std::string& name, nlohmann::json entry);

  // The name of an entry whose "sha256" is this fingerprint, other than `except` and the entries
  // recorded as its duplicates.
  std::optional<std::string> processedBySHA(const std::string& sha256, const std::string& except = {}) const;

  // Removes the entries recorded more than 30 days before `now` (an unreadable "at" is kept);
  // saves when anything went. Gives the number removed.
  int pruneProcessed(TimePoint now);

  // A copy of the whole record.
  nlohmann::json snapshot() const;

 private:
  // Under the file lock: reads the file, applies the changes of this process (changed_,
  // removed_) to it, writes the result with a temporary name of this process's own and keeps it
  // as entries_. Failures are ignored (the next change writes it again).
  void saveProcessedLocked();

  const std::filesystem::path file_;
  const std::filesystem::path lockFile_;
  const std::string tmpSuffix_;  // ".<random>.tmp": no other process writes the same temporary
  const Clock& clock_;
  mutable std::mutex mu_;  // the record lock: guards entries_, changed_, removed_ and the writing of file_
  nlohmann::json entries_ = nlohmann::json::object();
  std::set<std::string> changed_;  // names set since the last save
  std::set<std::string> removed_;  // names pruned since the last save
};

// The most recent pages stored in the outbox, newest first, at most `count`: the record's
// entries that name an outbox document, each "waiting" while that document is in the outbox,
// "rejected" when it lies in "outbox/rejected", else "accepted" (the flush deletes what the
// server accepts).
std::vector<SentPage> recentPages(const ProcessedRecord& record, const std::filesystem::path& outputDir,
                                  std::size_t count);

// Removes a reported screenshot when deletion is on, and logs the outcome.
void deleteReported(const std::filesystem::path& path, bool deleteShots, Logger& log);

}  // namespace qc
