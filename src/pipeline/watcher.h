#pragma once
// Watching the Screenshots folder: new files are handed to the pipeline once they have stopped
// growing, failures are retried on a back-off schedule, and a one-off pass takes the screenshots
// that were already there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "pipeline/processed.h"

namespace qc {

// Hands one screenshot (full path) to the pipeline; the error decides about retries.
using ProcessFn = std::function<Result<void>(const std::filesystem::path&)>;

inline constexpr std::chrono::milliseconds kWatchPeriod{700};
// While the folder seems unchanged it is still listed this often, for file systems that keep a
// folder's time coarsely or not at all.
inline constexpr std::chrono::seconds kFullListingPeriod{30};
inline constexpr std::chrono::seconds kBackoff[] = {std::chrono::seconds(30), std::chrono::seconds(60),
                                                    std::chrono::seconds(120), std::chrono::seconds(300),
                                                    std::chrono::seconds(600)};

// The name's extension (after the last "." following the last "/" or "\") is "png" in any case.
bool isScreenshot(std::string_view name);

// Every entry of the folder whose information can be read, with its size; empty when the folder
// cannot be listed.
std::map<std::string, std::uintmax_t> baseline(const std::filesystem::path& dir);

struct retryState {
  int attempts = 0;  // failures already answered with a retry
  TimePoint next;    // the file is not looked at before this time
};

// The state of one watch loop and what it does on one tick. The loop's task owns it alone.
class watchLoop {
 public:
  watchLoop(std::filesystem::path dir, std::map<std::string, std::uintmax_t> known, const Clock& clock,
            Logger& log, const ProcessedRecord& record, ProcessFn process)
      : dir_(std::move(dir)), known_(std::move(known)), clock_(clock), log_(log), record_(record),
        process_(std::move(process)) {}

  // Lists the folder, hands over the files seen twice with the same non-zero size, in name
  // order, and judges each outcome. The listing is skipped while nothing can have changed.
  void tick();

  // Told the file name when a file is given up after its last retry.
  void onGiveUp(std::function<void(const std::string& name)> gaveUp) { gaveUp_ = std::move(gaveUp); }

 private:
  // Whether this tick must list the folder: its modification time moved (a name was added,
  // removed or renamed), the last listing left a file to look at again (pending, empty,
  // unreadable), a retry fell due, or the safety period passed. Growing files do not change the
  // folder's time, which is why pending and empty files keep the listing going.
  bool folderMayHaveChanged();

  std::function<void(const std::string&)> gaveUp_;
  const std::filesystem::path dir_;
  std::map<std::string, std::uintmax_t> known_;
  std::map<std::string, std::uintmax_t> pending_;
  std::map<std::string, retryState> retries_;
  bool listed_ = false;                            // the folder was listed once
  std::filesystem::file_time_type listedStamp_{};  // the folder's time read before that listing
  bool stampFresh_ = false;                        // that time was too close to the listing to trust
  TimePoint listedAt_{};                           // when it was listed
  bool lookAgain_ = false;                         // the listing left a file to look at on the next tick
  TimePoint retryDue_ = TimePoint::max();          // the earliest retry of a file waiting for it
  const Clock& clock_;
  Logger& log_;
  const ProcessedRecord& record_;
  ProcessFn process_;
};

class watcher {
 public:
  watcher(Clock& clock, Logger& log, const ProcessedRecord& record, ProcessFn process)
      : clock_(clock), log_(log), record_(record), process_(std::move(process)) {}
  ~watcher() { Stop(); }

  // Starts a loop on the folder unless one runs. Files present now are known to it.
  void Start(const std::filesystem::path& dir);
  // Ends the running loop, if any, once the file in hand is done.
  void Stop();
  bool running() const;

  // Told the file name when a file is given up after its last retry; set before the first Start.
  void onGiveUp(std::function<void(const std::string& name)> gaveUp) { gaveUp_ = std::move(gaveUp); }

 private:
  Clock& clock_;
  Logger& log_;
  const ProcessedRecord& record_;
  ProcessFn process_;
  std::function<void(const std::string&)> gaveUp_;  // set before the loop runs, then only read
  mutable std::mutex mu_;  // guards loop_ (present while a loop runs)
  std::jthread loop_;
};

// The one-off pass over the folder: every unprocessed screenshot modified at or after `since`,
// in name order. Stops at the first failure for want of a device key.
void scanExisting(const std::filesystem::path& dir, TimePoint since, Logger& log, const ProcessedRecord& record,
                  const ProcessFn& process);

}  // namespace qc
