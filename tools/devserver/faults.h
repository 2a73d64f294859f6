#pragma once
// Faults the devserver injects on demand, so that every way the real service may fail can be
// shown to the companion: limits, a disabled service, revoked and blocked keys, OCR failures,
// slow OCR, refused snapshots and dropped connections.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace qc::devserver {

struct Faults {
  // Snapshot uploads accepted before every further one is answered 429 "daily_limit"; none = no limit.
  std::optional<std::int64_t> dailyLimitAfter;
  std::int64_t retryAfter = 3600;  // "retry_after" of the 429, in seconds
  bool disabled = false;           // snapshot uploads answered 503 "disabled"
  std::int64_t revokeNext = 0;     // the next N authorised calls delete their key and answer 401
  bool block = false;              // authorised calls and key requests answered 403; keys stay blocked
  std::string ocrFail;             // jobs end "failed" with this code ("" = no failure)
  std::int64_t ocrFailCount = -1;  // how many jobs fail that way; -1 = every job while set
  bool ocrSlow = false;            // completed jobs stay "running" until this is cleared
  std::int64_t rejectNext = 0;     // the next N snapshot uploads answered 422
  std::int64_t dropNext = 0;       // the next N requests (matching dropPath) lose their connection
  std::string dropPath;            // path prefix the drops apply to; "" = every request

  bool operator==(const Faults&) const = default;
};

// JSON form, keys in snake case: "daily_limit_after", "retry_after", "disabled", "revoke_next",
// "block", "ocr_fail", "ocr_fail_count", "ocr_slow", "reject_next", "drop_next", "drop_path".
nlohmann::json faultsToJson(const Faults& f);
// Applies the members present in `j` to `f`; a member of the wrong type is an error and changes
// nothing. "daily_limit_after": null removes the limit.
Result<void> applyFaults(Faults& f, const nlohmann::json& j);

// The faults in force, shared by the request handlers and the OCR workers. Each take… call
// consumes one use of a counted fault.
class FaultBoard {
 public:
  explicit FaultBoard(Faults initial = {}) : f_(std::move(initial)) {}

  Faults current() const;
  Result<void> update(const nlohmann::json& j);
  void reset();

  // True when this request's connection is to be dropped.
  bool takeDrop(const std::string& path);
  bool takeRevoke();
  bool blocked() const;
  bool disabled() const;
  // The seconds to wait when the daily limit is reached, else none; an accepted upload is booked
  // with bookUpload.
  std::optional<std::int64_t> limitReached() const;
  void bookUpload();
  bool takeReject();
  // The failure code for the job about to be read, or "".
  std::string takeOcrFailure();
  // Waits while slow OCR is switched on, until it is cleared or the token asks to stop.
  void waitWhileSlow(std::stop_token st);

 private:
  mutable std::mutex mu_;  // guards f_
  std::condition_variable_any changed_;
  Faults f_;
};

}  // namespace qc::devserver
