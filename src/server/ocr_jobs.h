#pragma once
// The server's OCR job protocol: ask for an upload slot (which creates a job), put the image to
// the storage URL the server names, report the upload complete, and poll until the job is done.
// A job whose result was not collected is remembered for 30 minutes and reused when the same
// image comes again.

#include <chrono>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "server/api.h"
#include "server/device_key.h"
#include "server/http.h"
#include "text/ocr.h"

namespace qc {

inline constexpr std::chrono::milliseconds kPollInterval{1500};
inline constexpr std::chrono::seconds kPollLimit{120};
inline constexpr std::chrono::minutes kJobLife{30};

// SHA-256 of the PNG bytes, as 64 lower-case hexadecimal digits.
std::string imageKey(std::string_view png);

// The text as one URL path segment: letters, digits, "-", "_", "~" and "." stay; every other
// byte is percent-encoded, and so are the dots of "." and "..".
std::string pathSegment(std::string_view s);

struct openJobEntry {
  std::string id;
  SteadyPoint at;  // when the image was put to storage
};

class OcrJobs {
 public:
  // The poll's waits end early when a stop is requested on `stop`.
  OcrJobs(Clock& clock, DeviceKeys& keys, Api& api, const HttpClients& http, std::stop_token stop = {})
      : clock_(clock), keys_(keys), api_(api), http_(http), stop_(std::move(stop)) {}

  // Has the server read the PNG: the pages and raw result that parseVision gives for the job's
  // "result". Fails with the device key's error before any work, with a permanentError when the
  // server can never read this image, and with a plain error for everything temporary.
  Result<VisionResult> recognize(std::string_view png);

  // Puts the image to storage with the instruction's method (empty: "PUT") and headers only.
  Result<void> putImage(std::string_view method, const std::string& url, const Headers& headers,
                        std::string_view png);
  // Reports the upload complete; errJobGone (and the job forgotten) on 404 or 409.
  Result<void> completeJob(const std::string& id, const std::string& key);
  // Polls every 1.5 s until the job is done or failed, for 120 s; errJobGone on 404 or 410,
  // errStopped when a stop is requested (the job stays open, to be reused next time).
  Result<VisionResult> pollResult(const std::string& id, const std::string& key);

  void rememberJob(const std::string& key, const std::string& id);
  // The job of a live entry (at most 30 minutes old), else empty; a stale entry is dropped.
  std::string openJob(const std::string& key);
  void forgetJob(const std::string& key);

 private:
  bool live(const openJobEntry& e, SteadyPoint now) const { return now - e.at <= kJobLife; }

  Clock& clock_;
  DeviceKeys& keys_;
  Api& api_;
  const HttpClients& http_;
  std::stop_token stop_;

  std::mutex jobsMutex_;  // guards openJobs_
  std::map<std::string, openJobEntry> openJobs_;
};

}  // namespace qc
