#pragma once
// Watching the Screenshots folder: new files are handed to the pipeline once they have stopped
// growing, failures are retried on a back-off schedule, and a one-off pass takes the screenshots
// that were already there.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/backoff.h"
#include "base/clock.h"
#include "base/deadline.h"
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
// The waits before the 1st, 2nd, ... retry of a failed screenshot; it is given up after the last.
inline constexpr BackoffTable<5> kBackoff{{std::chrono::seconds(30), std::chrono::seconds(60),
                                           std::chrono::seconds(120), std::chrono::seconds(300),
                                           std::chrono::seconds(600)}};

// The name's extension (after the last "." following the last "/" or "\") is "png" in any case.
bool isScreenshot(std::string_view name);

// Names of a folder's entries with their sizes.
using Listing = std::map<std::string, std::uintmax_t>;

// Every entry of the folder whose information can be read, with its size; empty when the folder
// cannot be listed.
Listing baseline(const std::filesystem::path& dir);

// The one-off pass over the screenshots of a listing of a folder taken since a time; gives the
// files found cut short (see scanExisting).
using PassFn = std::function<Listing(const std::filesystem::path& dir, const Listing& listing,
                                     TimePoint since, std::stop_token stop)>;

struct retryState {
  int attempts = 0;  // failures already answered with a retry
  SteadyPoint next;  // the file is not looked at before this time
};

// Where one file of the folder stands with a watch loop.
enum class FileStage {
  unseen,       // seen empty or unreadable since it came: no size taken yet
  pending,      // seen once with `size`; handed over when the next listing shows the same size
  known,        // not new: present at the start, or handed over (done, or failed for good)
  cut,          // handed over but cut short at `size`; new again once its size changes
  retrying,     // failed; looked at again from `retry.next`, then observed anew
  givenUp,      // failed after its last retry for the server's or the network's sake
  awaitingKey,  // left while no device key could be had; the pass after a new key takes it
};

// One file's state: its stage and what that stage needs.
struct FileState {
  FileStage stage = FileStage::unseen;
  std::uintmax_t size = 0;  // pending: the size seen; cut: the size it had; known: when taken
  retryState retry;         // the failures answered with a retry so far (attempts 0: none)
  // Looked at one by one on every tick until the next listing (empty, unreadable or cut short
  // at the last one), with the size seen then (none: its information could not be read).
  bool watched = false;
  std::optional<std::uintmax_t> seen;
};

// The state of one watch loop and what it does on one tick. The loop's task owns it alone.
class WatchLoop {
 public:
  // `known` files are not new; those of `incomplete` (with the size they had) were found cut
  // short and are taken again once their size changes.
  WatchLoop(std::filesystem::path dir, const Listing& known, const Clock& clock, Logger& log,
            const ProcessedRecord& record, ProcessFn process, const Listing& incomplete = {});

  // Lists the folder, hands over the files seen twice with the same non-zero size, in name
  // order, and judges each outcome. An entry that is no regular file (a folder, a pipe, a link to
  // a device) is handed over at once: it never grows into a screenshot, and the pipeline says so.
  // The listing is skipped while nothing can have changed. A stop request ends the tick between
  // files; the files not handed over then are left to the next start's pass.
  void tick(std::stop_token stop = {});

  // The one-off pass over the files this loop knows (present when it started, or handed over
  // before) that are unprocessed and modified at or after `since`: run on the loop's task, so
  // that no file is held by the pass and the loop at once. Files still being watched (new,
  // growing, cut short) stay with the ticks.
  void pass(TimePoint since, std::stop_token stop = {});

  // The files given up after their last retry whose failure lay with the server or the network
  // are looked at again from the next tick on, with a fresh retry schedule.
  void retakeGivenUp();
  // How many files wait for the server: those, and those left while no device key could be had
  // (the pass that follows a new key takes them).
  int givenUpCount() const;

  // Told the file name when a file is given up after its last retry.
  void onGiveUp(std::function<void(const std::string& name)> gaveUp) { gaveUp_ = std::move(gaveUp); }

  // Screenshots waiting for a retry, and when the earliest retry falls due (max when none).
  int retrying() const;
  SteadyPoint retryDue() const;
  // Makes every waiting retry due now; the next tick takes them.
  void retryNow();

 private:
  // A screenshot ready to be handed over, with the size seen before its read.
  struct Ready {
    std::string name;
    std::uintmax_t size = 0;
  };

  // Whether this tick must list the folder: its modification time moved (a name was added,
  // removed or renamed), a file is between its two observations, a file left empty, unreadable or
  // cut short has changed, a retry fell due, or the safety period passed. Growing files do not
  // change the folder's time, which is why those files are looked at one by one on every tick
  // (a file that stays empty costs one look, not a listing of the whole folder).
  bool folderMayHaveChanged();
  // A watched file no longer shows the size (or the failure) seen at the last listing.
  bool watchedChanged() const;
  // Moves each listed file on by what it shows now; gives those ready, in the listing's order.
  std::vector<Ready> classify(const std::vector<std::string>& names);
  // Hands the ready files to the pipeline in order and judges each outcome; a stop request ends
  // it between files.
  void handOver(const std::vector<Ready>& ready, std::stop_token stop);
  // Books a failure that is answered with a retry or with giving up.
  void failed(const std::string& name, FileState& f, const Error& err);

  std::function<void(const std::string&)> gaveUp_;
  const std::filesystem::path dir_;
  std::map<std::string, FileState> files_;         // every file the loop has a state for
  bool listed_ = false;                            // the folder was listed once
  std::filesystem::file_time_type listedStamp_{};  // the folder's time read before that listing
  bool stampFresh_ = false;                        // that time was too close to the listing to trust
  SteadyPoint listedAt_{};                         // when it was listed
  bool lookAgain_ = false;                         // list the folder on the next tick
  SteadyPoint retryDue_ = SteadyPoint::max();      // the earliest retry of a file waiting for it
  const Clock& clock_;
  Logger& log_;
  const ProcessedRecord& record_;
  ProcessFn process_;
};

class watcher {
 public:
  // Once a stop is requested on `quit` (the program quits) a running loop ends between files
  // and no loop starts.
  watcher(Clock& clock, Logger& log, const ProcessedRecord& record, ProcessFn process,
          std::stop_token quit = {})
      : clock_(clock), log_(log), record_(record), process_(std::move(process)), quit_(std::move(quit)) {}
  ~watcher() { Stop(); }

  // Starts a loop on the folder unless one runs. Files present now are known to it.
  void Start(const std::filesystem::path& dir);
  // The same with the files of `known` known to it (a listing taken earlier, so that a file that
  // came since is new to it) and `incomplete` to be taken again once their size changes.
  void Start(const std::filesystem::path& dir, Listing known, Listing incomplete = {});
  // Ends the running loop, if any, once the file in hand is done (the loop stops between files).
  void Stop();
  bool running() const;

  // Told the file name when a file is given up after its last retry; set before the first Start.
  void onGiveUp(std::function<void(const std::string& name)> gaveUp) { gaveUp_ = std::move(gaveUp); }

  // The one-off pass over the screenshots of `dir` modified at or after `since`, for a task
  // other than the watcher's (the background key task), without ever holding a file that the
  // watch loop holds: while a loop runs, the loop takes the pass over and runs it on its own task
  // before its next tick (and this returns at once); otherwise `pass` runs here over the folder's
  // listing of this moment, and a loop started meanwhile counts that listing's files as known.
  void catchUp(const std::filesystem::path& dir, TimePoint since, const PassFn& pass, std::stop_token stop);

  // The server answered (a device key was issued, a page accepted): the running loop takes again
  // the files it gave up because the server or the network failed.
  void serverAnswered() { retake_.store(true); }
  // How many screenshots the running loop gave up for the server's or the network's sake.
  int givenUpCount() const { return givenUp_.load(); }

  // Screenshots of the running loop waiting for a retry; 0 when no loop runs.
  int retrying() const { return retrying_.load(); }
  // When the running loop's earliest retry falls due; nothing when none waits.
  std::optional<SteadyPoint> nextRetry() const;
  // Asks the running loop to take every screenshot waiting for a retry on its next tick, and
  // to take again those given up for the server's or the network's sake (as serverAnswered).
  void retryNow() { retryNowAsked_.store(true); }

 private:
  // The pass handed over by catchUp, if any; taken by the running loop.
  std::optional<TimePoint> takeQueuedPass();

  Clock& clock_;
  Logger& log_;
  const ProcessedRecord& record_;
  ProcessFn process_;
  std::function<void(const std::string&)> gaveUp_;  // set before the loop runs, then only read
  std::stop_token quit_;
  // Published by the loop's task after every tick, read by the status.
  std::atomic<int> retrying_{0};
  AtomicDeadline nextRetry_;
  std::atomic<bool> retryNowAsked_{false};
  mutable std::mutex mu_;  // guards loop_ (present while a loop runs), queued_, held_
  std::jthread loop_;
  std::optional<TimePoint> queued_;  // a pass for the running loop to run (its lower bound)
  std::optional<Listing> held_;      // the files of a pass running on another task
  std::atomic<bool> retake_{false};  // the server answered since the loop last looked
  std::atomic<int> givenUp_{0};      // the running loop's given-up files
};

// The one-off pass over the screenshots of `listing` (a listing of `dir`): every unprocessed one
// modified at or after `since`, in name order. Stops at the first failure for want of a device
// key, and between files when a stop is requested. Gives the files found cut short, with the
// size they had just before they were read, for the watcher to take again once it changes (a
// file that went on growing while it was read is taken again).
Listing scanExisting(const std::filesystem::path& dir, const Listing& listing, TimePoint since, Logger& log,
                     const ProcessedRecord& record, const ProcessFn& process, std::stop_token stop);

// The same over the folder's entries now.
Listing scanExisting(const std::filesystem::path& dir, TimePoint since, Logger& log,
                     const ProcessedRecord& record, const ProcessFn& process, std::stop_token stop);

}  // namespace qc
