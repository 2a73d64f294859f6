/*
 * Carries OCR jobs from an upload slot to a result. Callers create a job, put its image with the
 * job's token, complete it and then poll its state; completion pushes the id onto a queue from
 * which the worker threads take it. The job table, the queue and the counters share one mutex,
 * which a worker releases while it waits or recognises, so polls are not held up by a slow image.
 * A worker looks its job up again by id before it stores the outcome.
 */
#include "jobs.h"

#include <fmt/format.h>

#include <random>

namespace qc::devserver {

using nlohmann::json;

namespace {

// Jobs are forgotten an hour after they were created; the companion gives up on a job after 30
// minutes.
constexpr auto kJobLifetime = std::chrono::hours(1);

std::string randomHex(int bytes) {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xFF);
  return out;
}

}  // namespace

std::string_view stepName(JobStep s) {
  switch (s) {
    case JobStep::awaitingUpload:
      return "awaiting_upload";
    case JobStep::uploaded:
      return "uploaded";
    case JobStep::queued:
      return "queued";
    case JobStep::running:
      return "running";
    case JobStep::done:
      return "done";
    case JobStep::failed:
      return "failed";
  }
  return "unknown";
}

OcrJobs::OcrJobs(OcrEngineFactory factory, int workers, FaultBoard& faults)
    : factory_(std::move(factory)), faults_(faults) {
  for (int i = 0; i < std::max(workers, 1); ++i) {
    workers_.emplace_back([this, i](std::stop_token st) { work(st, i); });
  }
}

OcrJobs::~OcrJobs() {
  // All workers are asked to stop before any is joined. Clearing the vector alone would stop and
  // join them one after another, with the later ones still taking jobs meanwhile.
  for (auto& w : workers_) w.request_stop();
  ready_.notify_all();
  workers_.clear();
}

void OcrJobs::prune() {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(jobs_, [&](const auto& kv) {
    const Job& j = kv.second;
    // Queued and running jobs stay whatever their age, because a worker still has to find them.
    // This runs only from create, so an expired job can be polled until the next one is made.
    return now - j.created > kJobLifetime && j.step != JobStep::queued && j.step != JobStep::running;
  });
}

std::optional<NewJob> OcrJobs::create(std::int64_t owner, std::int64_t size) {
  std::lock_guard lock(mu_);
  prune();
  std::size_t open = 0;
  // The comparison adds 1 for each unfinished job, including those that still await their upload.
  for (const auto& [id, j] : jobs_) open += j.step != JobStep::done && j.step != JobStep::failed;
  if (open >= kMaxOpenJobs) return std::nullopt;
  // The sequence number keeps ids distinct and the random part makes them hard to guess: the first
  // is "job000001" followed by 12 hex digits. The token has 32.
  NewJob n{fmt::format("job{:06d}{}", nextSeq_++, randomHex(6)), randomHex(16)};
  Job j;
  j.owner = owner;
  j.size = size;
  j.token = n.token;
  j.created = std::chrono::steady_clock::now();
  jobs_.emplace(n.id, std::move(j));
  ++counts_.created;
  return n;
}

PutOutcome OcrJobs::put(std::string_view id, std::string_view token, std::string_view contentType,
                        std::string body) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return PutOutcome::unknownJob;
  Job& j = it->second;
  // Checked before the step and the content, so a caller without the token learns nothing else
  // about the job.
  if (token != j.token) return PutOutcome::badToken;
  if (j.step != JobStep::awaitingUpload) return PutOutcome::alreadyStored;
  if (contentType != "image/png") return PutOutcome::badContentType;
  // The body must have exactly the size declared at creation. A refusal here leaves the job
  // awaiting its upload, so the put can be repeated.
  if (static_cast<std::int64_t>(body.size()) != j.size) return PutOutcome::sizeMismatch;
  j.image = std::move(body);
  j.step = JobStep::uploaded;
  ++counts_.stored;
  return PutOutcome::stored;
}

CompleteOutcome OcrJobs::complete(std::int64_t owner, std::string_view id) {
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.owner != owner || it->second.step == JobStep::awaitingUpload) {
      return CompleteOutcome::unknownJob;
    }
    if (it->second.step != JobStep::uploaded) return CompleteOutcome::accepted;
    // Only an uploaded job gets this far, and the step changes under the same lock, so an id
    // enters the queue once however often completion is called.
    it->second.step = JobStep::queued;
    queue_.emplace_back(id);
  }
  ready_.notify_one();
  return CompleteOutcome::accepted;
}

std::optional<json> OcrJobs::state(std::int64_t owner, std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.owner != owner) return std::nullopt;
  const Job& j = it->second;
  json out = {{"id", it->first}, {"status", stepName(j.step)}};
  if (j.step == JobStep::done) out["result"] = j.result;
  if (j.step == JobStep::failed) out["error"] = j.errorCode, out["message"] = j.errorMessage;
  return out;
}

JobCounts OcrJobs::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

void OcrJobs::work(std::stop_token st, int /*worker*/) {
  // The engine is made here, once, so that a model is loaded per thread and never shared.
  std::unique_ptr<OcrEngine> engine;
  std::optional<Error> engineError;
  if (auto made = factory_(); made) {
    engine = std::move(*made);
  } else {
    // A worker without an engine keeps running and fails the jobs it takes, so that they do not
    // stay queued for ever.
    engineError = made.error();
  }
  while (!st.stop_requested()) {
    std::string id, image;
    {
      std::unique_lock lock(mu_);
      // Returns false only when a stop is requested and the queue is empty.
      if (!ready_.wait(lock, st, [&] { return !queue_.empty(); })) return;
      id = std::move(queue_.front());
      queue_.pop_front();
      auto it = jobs_.find(id);
      if (it == jobs_.end()) continue;
      it->second.step = JobStep::running;
      // Moved out, so that recognition can read the image without the lock and the job no longer
      // holds its memory.
      image = std::move(it->second.image);
    }
    faults_.waitWhileSlow(st);
    if (st.stop_requested()) return;

    // Taken after the slow wait, so a failure switched on during the wait still applies to this
    // job. It also comes before the engine check and needs no working model.
    std::string code = faults_.takeOcrFailure(), message;
    json result;
    if (!code.empty()) {
      message = "injected failure";
    } else if (!engine) {
      code = errOcrUnavailable.name, message = engineError->message();
    } else if (auto r = engine->read(image); r) {
      result = std::move(*r);
    } else {
      const Error* known = nullptr;
      for (const ErrorId* id : {&errNotPng, &errBadSize, &errOcrUnavailable}) {
        // The first match in the list wins. An error that matches none is reported as
        // errOcrUnavailable but keeps its own message.
        if (!known) known = find(r.error(), *id);
      }
      code = known ? known->id()->name : errOcrUnavailable.name;
      message = r.error().message();
    }

    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) continue;
    Job& j = it->second;
    if (code.empty()) {
      j.step = JobStep::done, j.result = std::move(result);
      ++counts_.done;
    } else {
      j.step = JobStep::failed, j.errorCode = code, j.errorMessage = message;
      ++counts_.failed;
    }
  }
}

}  // namespace qc::devserver
