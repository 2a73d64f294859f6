#pragma once
// The record of screenshots already dealt with (stored, duplicate, or skipped for good), kept in
// memory and written whole to "processed.json" in the output folder after every change. Another
// process may keep the same file (the file road beside the tray): every save merges this
// process's changes into the file as it is then, under a lock ("processed.json.lock").
//
// A month of screenshots makes a file of tens of megabytes, so the record is kept compact: each
// entry as its JSON text (members in ascending order, no white space), read straight from the
// file while it is scanned, with no tree of values.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "status/status.h"

namespace qc {

// How long a save waits for another process's hold on processed.json.lock before it puts the
// save off to the next change.
inline constexpr std::chrono::seconds kRecordLockWait{5};

// Pages stored on one day and their rows (parties).
struct DayCount {
  int pages = 0;
  int rows = 0;
  bool operator==(const DayCount&) const = default;
};

class ProcessedRecord {
 public:
  // `log`, when given, hears of a save put off for want of the lock and of a file that is
  // replaced because it could not be read as a record. A stop requested on `stop` (the program
  // quits) ends a wait for the lock at once.
  ProcessedRecord(std::filesystem::path outputDir, Clock& clock, Logger* log = nullptr,
                  std::stop_token stop = {});

  // Reads processed.json; a missing file leaves the record empty. Gives the reason when the file
  // exists but cannot be read (no regular file, too large, a read error) or is not a record (not
  // JSON, not an object of entries); the record then starts empty, and the next save replaces
  // the file. Inside an entry, what a record never holds is left out and the rest kept: arrays,
  // objects nested below an entry's own objects, numbers no double holds. Runs before any other
  // task exists.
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

  // The stored pages (entries with "outbox") recorded on the local date of `now`, and the sum of
  // their "rows".
  DayCount storedOn(TimePoint now) const;

  // The earliest readable "at" of the entries; nothing when no entry has one.
  std::optional<TimePoint> oldestEntry() const;

  // The stored pages (entries with "outbox"), newest first by their "at", at most `count`: each
  // with its outbox document and its "page", "pages" and "rows" (0 when missing); no state.
  std::vector<SentPage> storedPages(std::size_t count) const;

  // A copy of the whole record as a JSON tree (for tests; it costs what the tree costs).
  nlohmann::json snapshot() const;

 private:
  // Entries by name: each as compact JSON text, "null" for a null entry.
  using Entries = std::map<std::string, std::string>;

  // Under the file lock: reads the file, applies the changes of this process (changed_,
  // removed_) to it, writes the result with a temporary name of this process's own and keeps it
  // as entries_. Without the lock after kRecordLockWait (or when quitting) nothing is written
  // and the changes wait for the next save. Write failures are ignored (the next change writes
  // it again).
  void saveProcessedLocked();

  const std::filesystem::path file_;
  const std::filesystem::path lockFile_;
  const std::string tmpSuffix_;  // ".<random>.tmp": no other process writes the same temporary
  Clock& clock_;
  Logger* log_;
  std::stop_token stop_;
  mutable std::mutex mu_;  // the record lock: guards the fields below and the writing of file_
  Entries entries_;
  std::set<std::string> changed_;  // names set since the last save
  std::set<std::string> removed_;  // names pruned since the last save
  bool putOffLogged_ = false;      // a save put off for want of the lock was logged since the last save
  bool unreadableTold_ = false;    // the file was found not to be a record and that was told
};

// The most recent pages stored in the outbox, newest first, at most `count`: the record's
// entries that name an outbox document, each with its state in the outbox (Outbox::stateOf).
std::vector<SentPage> recentPages(const ProcessedRecord& record, const std::filesystem::path& outputDir,
                                  std::size_t count);

// Removes a reported screenshot when deletion is on, and logs the outcome.
void deleteReported(const std::filesystem::path& path, bool deleteShots, Logger& log);

}  // namespace qc
