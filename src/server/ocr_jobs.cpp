#include "server/ocr_jobs.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "server/errors.h"
#include "text/lines.h"

namespace qc {

namespace {

using nlohmann::json;

struct uploadInstruction {
  std::string id;
  std::string method;
  std::string url;
  Headers headers;
};

// Reads the answer to the upload-slot request; nothing when it is unreadable. "headers" may be
// null or an empty array (no headers), else an object of strings.
std::optional<uploadInstruction> readInstruction(std::string_view body) {
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  uploadInstruction in;
  auto text = [](const json& obj, const char* name, std::string& out) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text(doc, "id", in.id)) return std::nullopt;
  auto up = doc.find("upload");
  if (up == doc.end() || up->is_null()) return in;
  if (!up->is_object()) return std::nullopt;
  if (!text(*up, "method", in.method) || !text(*up, "url", in.url)) return std::nullopt;
  auto h = up->find("headers");
  if (h == up->end() || h->is_null() || (h->is_array() && h->empty())) return in;
  if (!h->is_object()) return std::nullopt;
  for (const auto& [name, value] : h->items()) {
    if (!value.is_string()) return std::nullopt;
    in.headers.emplace_back(name, value.get<std::string>());
  }
  return in;
}

// Index just past the JSON string that starts at `i` (a '"').
std::size_t skipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// Index just past the JSON value that starts at `i`.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r')
    ++i;
  return i;
}

// The bytes of member `name` of the top-level object of `doc`, exactly as sent (the last one
// when it is given twice). `doc` must be a well-formed JSON object.
std::string rawMember(std::string_view doc, std::string_view name) {
  std::string out;
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);  // the parser accepts a byte order mark
  std::size_t i = skipSpace(doc, 0) + 1;                      // past "{"
  while (true) {
    i = skipSpace(doc, i);
    if (i >= doc.size() || doc[i] != '"') break;
    std::size_t keyEnd = skipString(doc, i);
    std::string key = json::parse(doc.substr(i, keyEnd - i)).get<std::string>();
    i = skipSpace(doc, keyEnd) + 1;  // past ":"
    i = skipSpace(doc, i);
    std::size_t valueEnd = skipValue(doc, i);
    if (key == name) out = std::string(doc.substr(i, valueEnd - i));
    i = skipSpace(doc, valueEnd);
    if (i < doc.size() && doc[i] == ',') ++i;
  }
  return out;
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
    return fail(fmt::format("OCR 업로드 응답을 읽지 못했습니다: {}", trimSpace(resp->body)));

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
    return fail(fmt::format("이미지 업로드 실패: HTTP {} {}", resp->status, trimSpace(resp->body)));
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

    json state;
    try {
      state = json::parse(resp->body);
    } catch (const json::exception& e) {
      return fail(wrapf("OCR 결과를 읽지 못했습니다", Error(e.what())));
    }
    std::string status, code;
    auto text = [&](const char* name, std::string& out) -> Result<void> {
      auto it = state.find(name);
      if (it == state.end() || it->is_null()) return {};
      if (!it->is_string()) return fail(fmt::format("\"{}\" is not a string", name));
      out = it->get<std::string>();
      return {};
    };
    if (!state.is_object()) return fail(wrapf("OCR 결과를 읽지 못했습니다", Error("not a JSON object")));
    if (auto ok = text("status", status); !ok) return fail(wrapf("OCR 결과를 읽지 못했습니다", ok.error()));
    if (auto ok = text("error", code); !ok) return fail(wrapf("OCR 결과를 읽지 못했습니다", ok.error()));

    if (status == "done") {
      forgetJob(key);
      return parseVision(rawMember(resp->body, "result"));
    }
    if (status == "failed") {
      forgetJob(key);
      if (permanentCode(code)) return fail(makePermanentError(code));
      return fail(fmt::format("서버 OCR 일시 실패: {}", code));
    }
    if (clock_.steadyNow() > deadline)
      return fail(fmt::format("OCR 결과를 기다리다 시간이 초과되었습니다 (상태: {})", status));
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
