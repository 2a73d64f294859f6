#pragma once
// The record of screenshots already dealt with (stored, duplicate, or skipped for good), kept in
// memory and written whole to "processed.json" in the output folder after every change.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/log.h"

namespace qc {

class ProcessedRecord {
 public:
  ProcessedRecord(std::filesystem::path outputDir, const Clock& clock)
      : file_(std::move(outputDir) / "processed.json"), clock_(clock) {}

  // Reads processed.json; a missing, unreadable or undecodable file leaves the record empty.
  // Runs before any other task exists.
  void loadProcessed();

  // True when the record holds a non-null entry under the name.
  bool wasProcessed(const std::string& name) const;

  // Stores the entry under the name with "at" set to now (local RFC 3339), then saves.
  void markProcessed(const std::string& name, nlohmann::json entry);

  // The name of an entry whose "sha256" is this fingerprint.
  std::optional<std::string> processedBySHA(const std::string& sha256) const;

  // Removes the entries recorded more than 30 days before `now` (an unreadable "at" is kept);
  // saves when anything went. Gives the number removed.
  int pruneProcessed(TimePoint now);

  // A copy of the whole record.
  nlohmann::json snapshot() const;

 private:
  // Writes the whole record; failures are ignored (the next change writes it again).
  void saveProcessedLocked();

  const std::filesystem::path file_;
  const Clock& clock_;
  mutable std::mutex mu_;  // the record lock: guards entries_ and the writing of file_
  nlohmann::json entries_ = nlohmann::json::object();
};

// Removes a reported screenshot when deletion is on, and logs the outcome.
void deleteReported(const std::filesystem::path& path, bool deleteShots, Logger& log);

}  // namespace qc
