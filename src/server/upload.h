#pragma once
// The uploader: sends the outbox's pairs to the server, deletes what it accepts, sets aside
// what it refuses as malformed, keeps the rest for later, and pauses when a server limit is
// reached.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/deadline.h"
#include "base/log.h"
#include "document/outbox.h"
#include "server/api.h"
#include "server/device_key.h"
#include "server/http.h"
#include "server/upload_pause.h"
#include "status/config.h"
#include "status/status.h"

namespace qc {

inline constexpr std::chrono::seconds kUploadInterval{120};
inline constexpr std::chrono::seconds kMinPause{120};

struct FlushResult {
  int sent = 0;
  int rejected = 0;
  int remaining = 0;  // pairs left in the outbox: kept for retry plus those not tried
  bool operator==(const FlushResult&) const = default;
};

struct UploadStop {
  std::string reason;
  std::chrono::seconds pause{0};
  bool stop = false;
};

// Whether an answer stops the flush and pauses uploading: only 429 or 503 whose error body names
// a limit reason. The reason is its "message", else its code; the pause is its "retry_after",
// at least 120 s.
UploadStop uploadStop(int status, std::string_view body);

// The multipart form of one pair: "snapshot" ("snapshot.json") then "image" ("page.png"), both
// "application/octet-stream", between `boundary` lines.
std::string uploadForm(std::string_view boundary, std::string_view document, std::string_view image);

class Uploader {
 public:
  // A flush ends between pairs once a stop is requested on `stop`.
  Uploader(const Config& config, Clock& clock, Logger& log, Status& status, DeviceKeys& keys, Api& api,
           const HttpClients& http, UploadPause& pause, std::stop_token stop = {})
      : config_(config),
        clock_(clock),
        log_(log),
        status_(status),
        keys_(keys),
        api_(api),
        http_(http),
        pause_(pause),
        stop_(std::move(stop)) {}

  // Sends every waiting pair in name order, one flush at a time. Nothing is deleted or moved
  // unless the server answered 200/201 (deleted) or 422 (moved to "outbox/rejected"); a pair
  // whose document or image no longer exists, or cannot be read (no regular file, over the size
  // limit), is also set aside there, with a note naming the file. After an accepted upload only
  // files that still hold the bytes sent are deleted. An image without its document, older than
  // kLoneImageAge, is deleted (Outbox::repair). A stop request ends the pass between pairs. Without a device
  // key nothing is listed and (0, 0, 0) is returned.
  FlushResult flushOutbox();

  // Sends one pair as the snapshot upload and gives the server's answer; fails with status 0
  // when a file cannot be read, and as authorized does.
  Result<HttpResponse> uploadPage(const std::filesystem::path& document, const std::filesystem::path& image);

  // Flushes every 120 s (the first time 120 s after the start) until `stop` fires; refreshes
  // the tooltip after a flush that sent or left pairs.
  void uploadLoop(std::stop_token stop);

  // When the upload loop flushes next; nothing while no loop runs.
  std::optional<SteadyPoint> nextFlush() const;
  // The pages waiting in the outbox (its documents).
  int outboxPages() const;

  // A server limit holds uploads back at this moment.
  bool paused() const { return pause_.pausedUntil.ahead(clock_.steadyNow()); }
  // When the pause ends, as a wall time (for showing it); nothing when no pause holds. The pause
  // is kept on the monotonic clock, so this is now() plus what is left of it.
  std::optional<TimePoint> resumesAt() const;

  // The upload state in one short text, for the "--upload" result line and the log.
  std::string describeUpload() const;

 private:
  // The outbox of the configured output folder.
  Outbox outbox() const;
  Result<HttpResponse> sendPair(const std::string& document, const std::string& image);

  const Config& config_;
  Clock& clock_;
  Logger& log_;
  Status& status_;
  DeviceKeys& keys_;
  Api& api_;
  const HttpClients& http_;
  UploadPause& pause_;
  std::stop_token stop_;
  std::mutex flushMutex_;         // held for a whole flush: one pass at a time
  AtomicDeadline nextLoopFlush_;  // the loop's next flush
};

}  // namespace qc
