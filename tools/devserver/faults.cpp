/*
 * Converts the injected faults to and from JSON and keeps the one set that request handlers and
 * OCR workers share. Each access to that set holds the board's mutex, and a JSON update is built
 * on a copy first, so a reader sees the old set or the new one and never a mixture. The take
 * functions test and decrement a counted fault under one lock, so two threads cannot use up the
 * same one. Changes wake the threads held back by slow OCR.
 */
#include "faults.h"

namespace qc::devserver {

using nlohmann::json;

// The member names and types match those applyFaults accepts, so this output can be fed back to
// it; an absent daily limit becomes null, which removes the limit there.
json faultsToJson(const Faults& f) {
  return {{"daily_limit_after", f.dailyLimitAfter ? json(*f.dailyLimitAfter) : json(nullptr)},
          {"retry_after", f.retryAfter},
          {"disabled", f.disabled},
          {"revoke_next", f.revokeNext},
          {"block", f.block},
          {"ocr_fail", f.ocrFail},
          {"ocr_fail_count", f.ocrFailCount},
          {"ocr_slow", f.ocrSlow},
          {"reject_next", f.rejectNext},
          {"drop_next", f.dropNext},
          {"drop_path", f.dropPath}};
}

Result<void> applyFaults(Faults& f, const json& j) {
  if (!j.is_object()) return fail("faults: expected a JSON object");
  // Members are merged into a copy: {"block": true, "retry_after": -1} fails on its second member
  // and leaves block as it was.
  Faults next = f;
  for (const auto& [key, v] : j.items()) {
    auto integer = [&](std::int64_t& out) -> bool {
      if (!v.is_number_integer()) return false;
      out = v.get<std::int64_t>();
      return true;
    };
    auto boolean = [&](bool& out) -> bool {
      if (!v.is_boolean()) return false;
      out = v.get<bool>();
      return true;
    };
    auto text = [&](std::string& out) -> bool {
      if (!v.is_string()) return false;
      out = v.get<std::string>();
      return true;
    };
    bool ok = true;
    if (key == "daily_limit_after") {
      if (v.is_null()) {
        next.dailyLimitAfter.reset();
      } else {
        std::int64_t n = 0;
        ok = integer(n) && n >= 0;
        if (ok) next.dailyLimitAfter = n;
      }
    } else if (key == "retry_after") {
      ok = integer(next.retryAfter) && next.retryAfter >= 0;
    } else if (key == "disabled") {
      ok = boolean(next.disabled);
    } else if (key == "revoke_next") {
      ok = integer(next.revokeNext);
    } else if (key == "block") {
      ok = boolean(next.block);
    } else if (key == "ocr_fail") {
      ok = text(next.ocrFail);
    } else if (key == "ocr_fail_count") {
      ok = integer(next.ocrFailCount);
    } else if (key == "ocr_slow") {
      ok = boolean(next.ocrSlow);
    } else if (key == "reject_next") {
      ok = integer(next.rejectNext);
    } else if (key == "drop_next") {
      ok = integer(next.dropNext);
    } else if (key == "drop_path") {
      ok = text(next.dropPath);
    } else {
      return fail("faults: unknown member \"" + key + "\"");
    }
    if (!ok) return fail("faults: \"" + key + "\" has the wrong type or value");
  }
  f = std::move(next);
  return {};
}

Faults FaultBoard::current() const {
  std::lock_guard lock(mu_);
  return f_;
}

Result<void> FaultBoard::update(const json& j) {
  Result<void> r;
  {
    std::lock_guard lock(mu_);
    r = applyFaults(f_, j);
  }
  // Sent after the lock is released, so a woken thread can take it at once. After a failed update
  // the waiters find nothing changed and sleep on.
  changed_.notify_all();
  return r;
}

void FaultBoard::reset() {
  {
    std::lock_guard lock(mu_);
    f_ = Faults{};
  }
  changed_.notify_all();
}

bool FaultBoard::takeDrop(const std::string& path) {
  std::lock_guard lock(mu_);
  // A path outside the prefix leaves the count alone.
  if (f_.dropNext <= 0 || !path.starts_with(f_.dropPath)) return false;
  --f_.dropNext;
  return true;
}

bool FaultBoard::takeRevoke() {
  std::lock_guard lock(mu_);
  if (f_.revokeNext <= 0) return false;
  --f_.revokeNext;
  return true;
}

bool FaultBoard::blocked() const {
  std::lock_guard lock(mu_);
  return f_.block;
}

bool FaultBoard::disabled() const {
  std::lock_guard lock(mu_);
  return f_.disabled;
}

std::optional<std::int64_t> FaultBoard::limitReached() const {
  std::lock_guard lock(mu_);
  // With a limit of 2, two booked uploads take the count through 1 to 0, and from then on this
  // returns retry_after. A limit of 0 is reached from the start.
  if (f_.dailyLimitAfter && *f_.dailyLimitAfter <= 0) return f_.retryAfter;
  return std::nullopt;
}

void FaultBoard::bookUpload() {
  std::lock_guard lock(mu_);
  if (f_.dailyLimitAfter && *f_.dailyLimitAfter > 0) --*f_.dailyLimitAfter;
}

bool FaultBoard::takeReject() {
  std::lock_guard lock(mu_);
  if (f_.rejectNext <= 0) return false;
  --f_.rejectNext;
  return true;
}

std::string FaultBoard::takeOcrFailure() {
  std::lock_guard lock(mu_);
  if (f_.ocrFail.empty() || f_.ocrFailCount == 0) return "";
  std::string code = f_.ocrFail;
  // A count of 2 fails two jobs, the second of which brings it to 0 and clears the code. A
  // negative count is not decremented.
  if (f_.ocrFailCount > 0 && --f_.ocrFailCount == 0) f_.ocrFail.clear();
  return code;
}

void FaultBoard::waitWhileSlow(std::stop_token st) {
  std::unique_lock lock(mu_);
  // A stop request ends the wait even while slow OCR is on, so the caller has to check the token
  // afterwards.
  changed_.wait(lock, st, [&] { return !f_.ocrSlow; });
}

}  // namespace qc::devserver
