#include "server/ocr_jobs.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json_scan.h"
#include "base/sha256.h"
#include "base/text.h"
#include "server/errors.h"

namespace qc {

namespace {

using nlohmann::json;

struct UploadInstruction {
  std::string id;
  std::string method;
  std::string url;
  Headers headers;
};

// Reads the answer to the upload-slot request; nothing when it is unreadable. "headers" may be
// null or an empty array (no headers), else an object of strings.
std::optional<UploadInstruction> readInstruction(std::string_view body) {
  // A member that is absent or null stays empty; one of another type makes the answer unreadable.
  auto text = [](const std::vector<JsonMember>& members, std::string_view name, std::string& out) {
    auto raw = lastMember(members, name);
    if (!raw || jsonIsNull(*raw)) return true;
    auto s = jsonStringOf(*raw);
    if (!s) return false;
    out = std::move(*s);
    return true;
  };
  auto doc = jsonMembers(body, kAnswerDepth, {"id", "upload"});
  if (!doc) return std::nullopt;
  UploadInstruction in;
  if (!text(*doc, "id", in.id)) return std::nullopt;
  auto up = lastMember(*doc, "upload");
  if (!up || jsonIsNull(*up)) return in;
  auto upload = jsonMembers(*up, kAnswerDepth, {"method", "url", "headers"});
  if (!upload) return std::nullopt;
  if (!text(*upload, "method", in.method) || !text(*upload, "url", in.url)) return std::nullopt;
  auto h = lastMember(*upload, "headers");
  if (!h || jsonIsNull(*h)) return in;
  if (jsonIsArray(*h)) {
    std::string_view rest = trimSpace(*h);
    rest.remove_prefix(1);
    return trimSpace(rest) == "]" ? std::optional(in) : std::nullopt;
  }
  auto headers = jsonMembers(*h, kAnswerDepth);
  if (!headers) return std::nullopt;
  for (auto& [name, raw] : *headers) {
    auto value = jsonStringOf(raw);
    if (!value) return std::nullopt;
    in.headers.emplace_back(std::move(name), std::move(*value));
  }
  return in;
}

// What a poll answers: the job's status and failure code, and where "result" stands in the
// answer (the last one when it is given twice).
struct JobState {
  std::string status;
  std::string error;
  std::size_t resultBegin = 0;
  std::size_t resultEnd = 0;
};

Result<JobState> readJobState(std::string_view body) {
  auto doc = jsonMembers(body, kAnswerDepth, {"status", "error", "result"});
  if (!doc) return fail(doc.error());
  JobState st;
  auto text = [&](std::string_view name, std::string& out) -> Result<void> {
    auto raw = lastMember(*doc, name);
    if (!raw || jsonIsNull(*raw)) return {};
    // Only as much as is ever compared or shown: a status or code is a short word.
    auto s = jsonStringOf(*raw, 4 * kOutsideTextChars + 16);
    if (!s) return fail(fmt::format("\"{}\" is not a string", name));
    out = std::move(*s);
    return {};
  };
  if (auto ok = text("status", st.status); !ok) return fail(ok.error());
  if (auto ok = text("error", st.error); !ok) return fail(ok.error());
  if (auto raw = lastMember(*doc, "result")) {
    st.resultBegin = static_cast<std::size_t>(raw->data() - body.data());
    st.resultEnd = st.resultBegin + raw->size();
  }
  return st;
}

bool permanentCode(std::string_view code) {
  return code == "not_png" || code == "bad_size" || code == "vision_rejected";
}

Error wrapf(std::string_view prefix, const Error& cause) {
  return Error::wrap(fmt::format("{}: {}", prefix, cause.message()), cause);
}

}  // namespace

std::string imageKey(std::string_view png) { return sha256(png); }

std::string pathSegment(std::string_view s) {
  const bool dots = !s.empty() && s.find_first_not_of('.') == std::string_view::npos && s.size() <= 2;
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '~' || (c == '.' && !dots);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<VisionResult> OcrJobs::recognize(std::string_view png) {
  if (auto key = keys_.deviceKey(); !key) return fail(key.error());
  const std::string key = imageKey(png);

  if (std::string job = openJob(key); !job.empty()) {
    auto done = completeJob(job, key);
    if (!done && !is(done.error(), errJobGone)) return fail(done.error());
    if (done) {
      auto result = pollResult(job, key);
      if (result || !is(result.error(), errJobGone)) return result;
    }
    // The server no longer knows the job: start a new one.
  }

  auto resp = api_.apiCall("POST", "/api/companion/ocr/uploads",
                           json{{"content_type", "image/png"}, {"size", png.size()}});
  if (!resp) return fail(wrapf("OCR 업로드 요청 실패", resp.error()));
  if (resp->status != 201) return fail(serverError("OCR 업로드 요청 실패", resp->status, resp->body));
  auto in = readInstruction(resp->body);
  if (!in || in->id.empty() || in->url.empty())
    return fail(fmt::format("OCR 업로드 응답을 읽지 못했습니다: {}", clipText(trimSpace(resp->body))));

  if (auto put = putImage(in->method, in->url, in->headers, png); !put) return fail(put.error());
  rememberJob(key, in->id);
  if (auto done = completeJob(in->id, key); !done) return fail(done.error());
  return pollResult(in->id, key);
}

Result<void> OcrJobs::putImage(std::string_view method, const std::string& url, const Headers& headers,
                               std::string_view png) {
  HttpRequest req{.method = method.empty() ? "PUT" : std::string(method),
                  .url = url,
                  .headers = headers,
                  .body = std::string(png)};
  // The length is the body's own; a "Content-Length" among the given headers is not sent.
  std::erase_if(req.headers, [](const auto& h) {
    std::string lower;
    for (char c : h.first) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "content-length";
  });
  if (auto ok = checkRequest(req); !ok) return fail(wrapf("이미지 업로드 요청 만들기 실패", ok.error()));
  auto resp = http_.storageClient.send(req, kStorageReadLimit);
  if (!resp) return fail(wrapf("이미지 업로드 실패", resp.error()));
  if (resp->status < 200 || resp->status > 299)
    return fail(fmt::format("이미지 업로드 실패: HTTP {} {}", resp->status, clipText(trimSpace(resp->body))));
  return {};
}

Result<void> OcrJobs::completeJob(const std::string& id, const std::string& key) {
  auto resp =
      api_.apiCall("POST", "/api/companion/ocr/uploads/" + pathSegment(id) + "/complete", std::nullopt);
  if (!resp) return fail(wrapf("OCR 업로드 완료 알림 실패", resp.error()));
  switch (resp->status) {
    case 200:
    case 202:
      return {};
    case 404:
    case 409:
      forgetJob(key);
      return fail(Error(errJobGone));
    default:
      return fail(serverError("OCR 업로드 완료 알림 실패", resp->status, resp->body));
  }
}

Result<VisionResult> OcrJobs::pollResult(const std::string& id, const std::string& key) {
  const SteadyPoint deadline = clock_.steadyNow() + kPollLimit;
  const std::string path = "/api/companion/ocr/" + pathSegment(id);
  while (true) {
    auto resp = api_.apiCall("GET", path, std::nullopt);
    if (!resp) return fail(wrapf("OCR 결과 조회 실패", resp.error()));
    if (resp->status == 404 || resp->status == 410) {
      forgetJob(key);
      return fail(Error(errJobGone));
    }
    if (resp->status != 200) return fail(serverError("OCR 결과 조회 실패", resp->status, resp->body));
    // An answer past the read limit was cut: it can only be told as too large, not as where the
    // cut makes it stop being JSON.
    if (resp->cut)
      return fail(wrapf("OCR 결과를 읽지 못했습니다",
                        Error(fmt::format("응답이 너무 큽니다 ({} 바이트 초과)", kApiReadLimit))));

    auto state = readJobState(resp->body);
    if (!state) return fail(wrapf("OCR 결과를 읽지 못했습니다", state.error()));
    const std::string& status = state->status;
    const std::string& code = state->error;

    if (status == "done") {
      forgetJob(key);
      // The result is cut out of the answer in place: a large answer is not held twice.
      std::string result = std::move(resp->body);
      result.erase(state->resultEnd);
      result.erase(0, state->resultBegin);
      return parseVision(std::move(result));
    }
    if (status == "failed") {
      forgetJob(key);
      if (permanentCode(code)) return fail(makePermanentError(code));
      return fail(fmt::format("서버 OCR 일시 실패: {}", clipText(code)));
    }
    if (clock_.steadyNow() > deadline)
      return fail(fmt::format("OCR 결과를 기다리다 시간이 초과되었습니다 (상태: {})", clipText(status)));
    if (!clock_.sleepFor(kPollInterval, stop_)) return fail(Error(errStopped));
  }
}

void OcrJobs::rememberJob(const std::string& key, const std::string& id) {
  const SteadyPoint now = clock_.steadyNow();
  std::lock_guard lock(jobsMutex_);
  std::erase_if(openJobs_, [&](const auto& kv) { return !live(kv.second, now); });
  openJobs_[key] = openJobEntry{id, now};
}

std::string OcrJobs::openJob(const std::string& key) {
  const SteadyPoint now = clock_.steadyNow();
  std::lock_guard lock(jobsMutex_);
  auto it = openJobs_.find(key);
  if (it == openJobs_.end()) return {};
  if (!live(it->second, now)) {
    openJobs_.erase(it);
    return {};
  }
  return it->second.id;
}

void OcrJobs::forgetJob(const std::string& key) {
  std::lock_guard lock(jobsMutex_);
  openJobs_.erase(key);
}

}  // namespace qc
