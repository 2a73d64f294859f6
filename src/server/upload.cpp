#include "server/upload.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "document/outbox.h"
#include "server/errors.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

std::string randomBoundary() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 30; ++i) out += fmt::format("{:02x}", rd() & 0xFF);
  return out;
}

// What one pair's attempt came to, and so what the flush does with it.
enum class Outcome {
  accepted,        // 200 or 201: the bytes sent are deleted
  refused,         // 422: set aside with the server's answer
  moveCut,         // setting the pair aside was cut between its two moves: finished now
  missingFile,     // one of its files no longer exists: set aside with a note
  unreadableFile,  // one of its files is no regular file or over the size limit: set aside with a note
  vanished,        // both files went: nothing to keep or set aside
  kept,            // any other answer: the pair waits for the next flush
  paused,          // a server limit: the pass ends and uploads pause
  keyUnavailable,  // no device key could be had: the pass ends
  failed,          // the request failed: the pass ends, the pair waits for the next flush
  stopped,         // cut by quitting: the pass ends, the pair stays as it is
};

struct Judged {
  Outcome outcome;
  std::string detail;  // the file for missingFile and unreadableFile, the error's text for failures
  std::string why;     // unreadableFile: why the file cannot be read
  UploadStop stop;     // paused: the reason and the pause
};

// Maps the attempt on one pair to its outcome. A pair that can never be read would hold back
// every pair after it at every flush: one of its files no longer exists, is no regular file (a
// folder, a pipe) or is over the size limit; it is set aside. Any other read error (a file
// briefly locked) keeps it.
Judged judge(const Outbox& outbox, const OutboxPair& pair, const Result<PairBytes>& sent,
             const Result<HttpResponse>& resp) {
  if (!resp) {
    const Error& err = resp.error();
    if (is(err, errStopped)) return {.outcome = Outcome::stopped};
    if (is(err, errKeyUnavailable)) return {.outcome = Outcome::keyUnavailable, .detail = err.message()};
    const bool docGone = pathGone(pair.document), pngGone = pathGone(pair.image);
    if (is(err, errOpen) && (docGone || pngGone)) {
      if (docGone && pngGone) return {.outcome = Outcome::vanished};
      if (pngGone && outbox.movedHalfway(pair)) return {.outcome = Outcome::moveCut};
      return {.outcome = Outcome::missingFile,
              .detail = pathText((docGone ? pair.document : pair.image).filename())};
    }
    if (!sent && (is(err, errTooLarge) || is(err, errNotRegular))) {
      const fs::path& bad = readFile(pair.document, kMaxOutboxFileBytes) ? pair.image : pair.document;
      return {.outcome = Outcome::unreadableFile,
              .detail = pathText(bad.filename()),
              .why = is(err, errTooLarge) ? "너무 큼" : "일반 파일이 아님"};
    }
    return {.outcome = Outcome::failed, .detail = err.message()};
  }
  const int status = resp->status;
  if (status == 200 || status == 201) return {.outcome = Outcome::accepted};
  if (status == 422) return {.outcome = Outcome::refused};
  if (UploadStop stop = uploadStop(status, resp->body); stop.stop)
    return {.outcome = Outcome::paused, .stop = std::move(stop)};
  return {.outcome = Outcome::kept};
}

// The note written beside a pair set aside for one of its files.
std::string fileNote(std::string_view error, const std::string& file) {
  nlohmann::json note{{"error", error}, {"file", file}};
  return note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

UploadStop uploadStop(int status, std::string_view body) {
  if (status != 429 && status != 503) return {};
  ocrAPIError e = readAPIError(body);
  if (!isLimitReason(e.error)) return {};
  // At most a year, so that now + pause stays within range whatever the server says.
  std::int64_t seconds = std::clamp<std::int64_t>(e.retryAfter, kMinPause.count(), 86400 * 365);
  return {.reason = clipText(e.message.empty() ? e.error : e.message),
          .pause = std::chrono::seconds(seconds),
          .stop = true};
}

std::string uploadForm(std::string_view boundary, std::string_view document, std::string_view image) {
  std::string form;
  form.reserve(document.size() + image.size() + 512);
  auto part = [&](std::string_view field, std::string_view file, std::string_view bytes) {
    form += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n",
        boundary, field, file);
    form += bytes;
    form += "\r\n";
  };
  part("snapshot", "snapshot.json", document);
  part("image", "page.png", image);
  form += fmt::format("--{}--\r\n", boundary);
  return form;
}

std::optional<SteadyPoint> Uploader::nextFlush() const { return nextLoopFlush_.get(); }

Outbox Uploader::outbox() const { return Outbox(pathFromUTF8(config_.outputDir)); }

int Uploader::outboxPages() const { return outbox().count(); }

std::optional<TimePoint> Uploader::resumesAt() const {
  const std::optional<SteadyPoint> until = pause_.pausedUntil.get();
  const SteadyPoint now = clock_.steadyNow();
  if (!until || *until <= now) return std::nullopt;
  return clock_.now() + std::chrono::duration_cast<TimePoint::duration>(*until - now);
}

Result<HttpResponse> Uploader::uploadPage(const fs::path& document, const fs::path& image) {
  auto pair = Outbox::read({.document = document, .image = image});
  if (!pair) return fail(pair.error());
  return sendPair(pair->document, pair->image);
}

Result<HttpResponse> Uploader::sendPair(const std::string& document, const std::string& image) {
  // Built once: a second attempt with a new key sends the same bytes.
  const std::string boundary = randomBoundary();
  const std::string form = uploadForm(boundary, document, image);
  const std::string url = config_.baseURL + "/api/lfg-snapshots";
  return api_.authorized(
      http_.snapshotClient, kSnapshotReadLimit, [&](const std::string&) -> Result<HttpRequest> {
        return HttpRequest{.method = "POST",
                           .url = url,
                           .headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
                           .body = form};
      });
}

FlushResult Uploader::flushOutbox() {
  if (auto key = keys_.deviceKey(); !key) return {};

  std::lock_guard lock(flushMutex_);
  const Outbox outbox = this->outbox();
  outbox.repair();
  // Listed after taking the lock, so that a pair the pass before accepted is not sent again.
  const std::vector<OutboxPair> pairs = outbox.pending();
  const int listed = static_cast<int>(pairs.size());
  if (paused()) {
    if (std::string message = pause_.message.load(); !message.empty())
      status_.recordProblem(ProblemKind::upload, message);
    return {.remaining = listed};
  }

  FlushResult r;
  int kept = 0;
  for (int i = 0; i < listed; ++i) {
    const OutboxPair& pair = pairs[i];
    const std::string& name = pair.name;
    auto endPass = [&] {
      r.remaining = kept + (listed - i);
      return r;
    };
    // Quitting ends the pass between pairs; what is left waits for the next start.
    if (stop_.stop_requested()) return endPass();

    const Result<PairBytes> sent = Outbox::read(pair);
    const Result<HttpResponse> resp = sent ? sendPair(sent->document, sent->image) : fail(sent.error());
    Judged j = judge(outbox, pair, sent, resp);
    switch (j.outcome) {
      case Outcome::accepted: {
        outbox.accept(pair, *sent);
        log_.logf("업로드 {}: {} {}", name, resp->status, clipText(trimSpace(resp->body)));
        status_.pageAccepted(name);
        status_.clearProblem(ProblemKind::upload);
        status_.notice(NoticeKind::firstUpload, name);
        status_.serverAnswered();
        ++r.sent;
        break;
      }
      case Outcome::refused:
        outbox.rejectPair(pair, resp->body);
        log_.logf("업로드 거절 {}: 형식 오류 — outbox/rejected 로 옮김 ({})", name,
                  clipText(trimSpace(resp->body)));
        status_.pageRejected(name);
        ++r.rejected;
        break;
      case Outcome::moveCut:
        // The document follows its image; the server's answer was lost.
        outbox.rejectPair(pair, R"({"error":"move_interrupted"})");
        log_.logf("업로드 거절 {}: outbox/rejected 로 옮기다 멈춘 쌍 — 마저 옮김", name);
        ++r.rejected;
        break;
      case Outcome::missingFile:
        outbox.rejectPair(pair, fileNote("missing_file", j.detail));
        log_.logf("업로드 거절 {}: {} 없음 — outbox/rejected 로 옮김", name, j.detail);
        status_.pageRejected(name);
        ++r.rejected;
        break;
      case Outcome::unreadableFile:
        outbox.rejectPair(pair, fileNote("unreadable_file", j.detail));
        log_.logf("업로드 거절 {}: {} 을 읽을 수 없음 ({}) — outbox/rejected 로 옮김", name, j.detail, j.why);
        status_.pageRejected(name);
        ++r.rejected;
        break;
      case Outcome::vanished:
        break;
      case Outcome::kept:
        log_.logf("업로드 실패 {}: HTTP {} (다음에 다시 시도)", name, resp->status);
        ++kept;
        break;
      case Outcome::paused: {
        pause_.pausedUntil.set(clock_.steadyNow() + j.stop.pause);
        pause_.message.store("업로드 멈춤: " + j.stop.reason);
        // Shown to the nearest whole minute, halves upward.
        const auto shown = std::chrono::minutes((j.stop.pause.count() + 30) / 60);
        log_.logf("업로드 멈춤: {} (HTTP {}) — outbox 는 그대로 두고 {} 뒤 다시 보냅니다", j.stop.reason,
                  resp->status, formatDuration(shown));
        status_.recordProblem(ProblemKind::upload, "업로드 멈춤: " + j.stop.reason);
        return endPass();
      }
      case Outcome::keyUnavailable:
        log_.logf("업로드 중단: {} — outbox 는 그대로 두었습니다", j.detail);
        return endPass();
      case Outcome::failed:
        log_.logf("업로드 실패 {}: {} (다음에 다시 시도)", name, j.detail);
        return endPass();
      case Outcome::stopped:
        return endPass();
    }
  }
  r.remaining = kept;
  return r;
}

void Uploader::uploadLoop(std::stop_token stop) {
  for (;;) {
    nextLoopFlush_.set(clock_.steadyNow() + kUploadInterval);
    if (!clock_.sleepFor(kUploadInterval, stop) || stop_.stop_requested()) break;
    FlushResult r = flushOutbox();
    if (r.sent > 0 || r.remaining > 0) status_.refreshTooltip();
  }
  nextLoopFlush_.clear();
}

std::string Uploader::describeUpload() const {
  if (keys_.blocked()) return fmt::format("업로드 차단됨 · {}", config_.baseURL);
  if (keys_.haveKey()) return fmt::format("업로드 → {}/api/lfg-snapshots", config_.baseURL);
  return fmt::format("업로드 대기 (기기 키 발급 전) · {}", config_.baseURL);
}

}  // namespace qc
