#pragma once
// OCR jobs: an upload slot, the image put to storage, completion, then recognition on a worker
// thread and a state that the owner polls.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "faults.h"
#include "ocr.h"

namespace qc::devserver {

inline constexpr std::size_t kMaxOpenJobs = 64;

enum class JobStep { awaitingUpload, uploaded, queued, running, done, failed };

// Status text of a step, as polls report it: "awaiting_upload", "uploaded", "queued", "running",
// "done", "failed".
std::string_view stepName(JobStep s);

struct NewJob {
  std::string id;
  std::string token;  // the storage URL's signature
};

enum class PutOutcome { stored, unknownJob, badToken, badContentType, sizeMismatch, alreadyStored };
enum class CompleteOutcome { accepted, unknownJob };

struct JobCounts {
  std::int64_t created = 0, stored = 0, done = 0, failed = 0;
};

class OcrJobs {
 public:
  // Starts `workers` threads; each makes its engine with `factory` once, on its own thread.
  OcrJobs(OcrEngineFactory factory, int workers, FaultBoard& faults);
  ~OcrJobs();  // stops the workers; a recognition in progress finishes first
  OcrJobs(const OcrJobs&) = delete;
  OcrJobs& operator=(const OcrJobs&) = delete;

  // A new job awaiting its upload; none while kMaxOpenJobs jobs are not finished, so that
  // uploads held in memory stay bounded.
  std::optional<NewJob> create(std::int64_t owner, std::int64_t size);
  PutOutcome put(std::string_view id, std::string_view token, std::string_view contentType, std::string body);
  // Queues a stored job for recognition. Completing a job that is queued, running or finished
  // again is accepted and changes nothing. Unknown, another owner's, or not yet stored: unknownJob.
  CompleteOutcome complete(std::int64_t owner, std::string_view id);
  // The job's state for its owner: {"id","status"} and "result" when done, "error" and
  // "message" when failed. None for an unknown job or another owner's.
  std::optional<nlohmann::json> state(std::int64_t owner, std::string_view id) const;
  JobCounts counts() const;

 private:
  struct Job {
    std::int64_t owner = 0;
    std::int64_t size = 0;
    std::string token;
    std::string image;
    JobStep step = JobStep::awaitingUpload;
    nlohmann::json result;
    std::string errorCode, errorMessage;
    std::chrono::steady_clock::time_point created;
  };
  void work(std::stop_token st, int worker);
  void prune();  // called with mu_ held

  OcrEngineFactory factory_;
  FaultBoard& faults_;
  mutable std::mutex mu_;  // guards jobs_, queue_, counts_ and nextSeq_
  std::condition_variable_any ready_;
  std::map<std::string, Job, std::less<>> jobs_;
  std::deque<std::string> queue_;
  JobCounts counts_;
  std::uint64_t nextSeq_ = 1;
  std::vector<std::jthread> workers_;  // last member: stopped and joined before the rest goes
};

}  // namespace qc::devserver
