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
#include "text/lines.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

std::string randomBoundary() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 30; ++i) out += fmt::format("{:02x}", rd() & 0xFF);
  return out;
}

// The outbox's documents, sorted by name in byte order; an unreadable folder gives none.
std::vector<fs::path> listDocuments(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (name.ends_with(".json")) out.push_back(it->path());
  }
  if (ec) return {};
  std::ranges::sort(out, [](const fs::path& a, const fs::path& b) {
    return pathText(a.filename()) < pathText(b.filename());
  });
  return out;
}

bool gone(const fs::path& p) {
  std::error_code ec;  // set for a missing file too; the type tells the cases apart
  return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

// Images older than kLoneImageAge whose document is missing: left by a kill between the two
// deletes after an accepted upload, or by a write that failed before the document. A younger one
// may belong to a pair being written (the image is written first) and is left alone. An image
// whose document is in "rejected" belongs to a pair that was being set aside (the document went
// first in earlier versions): it joins its document there, or stays where it is when an image of
// that name is there already; it is never deleted.
void removeLoneImages(const fs::path& dir) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  const fs::path rejected = dir / "rejected";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = pathText(p.filename());
    if (!name.ends_with(".png")) continue;
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    const std::string docName = name.substr(0, name.size() - 4) + ".json";
    if (!gone(dir / pathFromUTF8(docName))) continue;
    const auto written = it->last_write_time(e);
    if (e || now - written < kLoneImageAge) continue;
    if (!gone(rejected / pathFromUTF8(docName))) {
      if (gone(rejected / p.filename())) fs::rename(p, rejected / p.filename(), e);
      continue;
    }
    fs::remove(p, e);
  }
}

// Deletes the file only while it still holds `sent`.
void removeIfUnchanged(const fs::path& p, const std::string& sent) {
  auto now = readFile(p, kMaxOutboxFileBytes);
  if (!now || *now != sent) return;
  std::error_code ec;
  fs::remove(p, ec);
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

std::int64_t Uploader::nowNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.steadyNow().time_since_epoch()).count();
}

std::optional<SteadyPoint> Uploader::nextFlush() const {
  const std::int64_t at = nextLoopFlush_.load();
  if (at == 0) return std::nullopt;
  return SteadyPoint(std::chrono::duration_cast<SteadyPoint::duration>(std::chrono::nanoseconds(at)));
}

int Uploader::waiting() const {
  int n = 0;
  std::error_code ec;
  fs::directory_iterator it(outboxDir(pathFromUTF8(config_.outputDir)), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (pathText(it->path().filename()).ends_with(".json")) ++n;
  return n;
}

std::int64_t Uploader::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.steadyNow().time_since_epoch()).count();
}

std::optional<TimePoint> Uploader::resumesAt() const {
  const std::int64_t left = pause_.pausedUntil.load() - nowSeconds();
  if (left <= 0) return std::nullopt;
  return clock_.now() + std::chrono::seconds(left);
}

Result<HttpResponse> Uploader::uploadPage(const fs::path& document, const fs::path& image) {
  auto pair = readPair(document, image);
  if (!pair) return fail(pair.error());
  return sendPair(pair->document, pair->image);
}

Result<Uploader::PairBytes> Uploader::readPair(const fs::path& document, const fs::path& image) {
  auto doc = readFile(document, kMaxOutboxFileBytes);
  if (!doc) return fail(doc.error());
  auto png = readFile(image, kMaxOutboxFileBytes);
  if (!png) return fail(png.error());
  return PairBytes{std::move(*doc), std::move(*png)};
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
  const fs::path outbox = outboxDir(pathFromUTF8(config_.outputDir));
  removeLoneImages(outbox);
  // Listed after taking the lock, so that a pair the pass before accepted is not sent again.
  const std::vector<fs::path> docs = listDocuments(outbox);
  const int listed = static_cast<int>(docs.size());
  if (nowSeconds() < pause_.pausedUntil.load()) {
    if (std::string message = pause_.message.load(); !message.empty())
      status_.recordProblem(ProblemKind::upload, message);
    return {.remaining = listed};
  }

  FlushResult r;
  int kept = 0;
  for (int i = 0; i < listed; ++i) {
    const fs::path& doc = docs[i];
    const std::string name = pathText(doc.filename());
    const fs::path png = doc.parent_path() / pathFromUTF8(name.substr(0, name.size() - 5) + ".png");
    auto endPass = [&] {
      r.remaining = kept + (listed - i);
      return r;
    };
    // Quitting ends the pass between pairs; what is left waits for the next start.
    if (stop_.stop_requested()) return endPass();

    auto sent = readPair(doc, png);
    Result<HttpResponse> resp = sent ? sendPair(sent->document, sent->image) : fail(sent.error());
    if (!resp) {
      const Error& err = resp.error();
      if (is(err, errStopped)) return endPass();  // cut by quitting: the pair stays as it is
      if (is(err, errKeyUnavailable)) {
        log_.logf("업로드 중단: {} — outbox 는 그대로 두었습니다", err.message());
        return endPass();
      }
      // A pair that can never be read would hold back every pair after it at every flush: one
      // of its files no longer exists, is no regular file (a folder, a pipe) or is over the size
      // limit. Set it aside with a note. Any other read error (a file briefly locked) keeps it.
      const bool docGone = gone(doc), pngGone = gone(png);
      if (is(err, errOpen) && (docGone || pngGone)) {
        if (docGone && pngGone) continue;  // the pair vanished whole: nothing to keep or set aside
        // The image is in "rejected" already: setting the pair aside was cut off between the two
        // moves (the image goes first). The document follows it; the server's answer was lost.
        if (pngGone && !gone(doc.parent_path() / "rejected" / png.filename())) {
          rejectPair(doc, png, R"({"error":"move_interrupted"})");
          log_.logf("업로드 거절 {}: outbox/rejected 로 옮기다 멈춘 쌍 — 마저 옮김", name);
          ++r.rejected;
          continue;
        }
        const std::string missing = pathText((docGone ? doc : png).filename());
        nlohmann::json note{{"error", "missing_file"}, {"file", missing}};
        rejectPair(doc, png, note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        log_.logf("업로드 거절 {}: {} 없음 — outbox/rejected 로 옮김", name, missing);
        status_.pageRejected(name);
        ++r.rejected;
        continue;
      }
      if (!sent && (is(err, errTooLarge) || is(err, errNotRegular))) {
        const fs::path bad = readFile(doc, kMaxOutboxFileBytes) ? png : doc;
        const std::string file = pathText(bad.filename());
        nlohmann::json note{{"error", "unreadable_file"}, {"file", file}};
        rejectPair(doc, png, note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        log_.logf("업로드 거절 {}: {} 을 읽을 수 없음 ({}) — outbox/rejected 로 옮김", name, file,
                  is(err, errTooLarge) ? "너무 큼" : "일반 파일이 아님");
        status_.pageRejected(name);
        ++r.rejected;
        continue;
      }
      log_.logf("업로드 실패 {}: {} (다음에 다시 시도)", name, err.message());
      return endPass();
    }

    const int status = resp->status;
    const std::string answer = clipText(trimSpace(resp->body));
    if (status == 200 || status == 201) {
      // Only the bytes that were sent are deleted: a pair written anew under the same name while
      // the old one was on its way is kept for the next flush.
      removeIfUnchanged(doc, sent->document);
      removeIfUnchanged(png, sent->image);
      log_.logf("업로드 {}: {} {}", name, status, answer);
      status_.pageAccepted(name);
      status_.clearProblem(ProblemKind::upload);
      status_.notice(NoticeKind::firstUpload, name);
      status_.serverAnswered();
      ++r.sent;
    } else if (status == 422) {
      rejectPair(doc, png, resp->body);
      log_.logf("업로드 거절 {}: 형식 오류 — outbox/rejected 로 옮김 ({})", name, answer);
      status_.pageRejected(name);
      ++r.rejected;
    } else if (UploadStop stop = uploadStop(status, resp->body); stop.stop) {
      pause_.pausedUntil.store(nowSeconds() + stop.pause.count());
      pause_.message.store("업로드 멈춤: " + stop.reason);
      // Shown to the nearest whole minute, halves upward.
      const auto shown = std::chrono::minutes((stop.pause.count() + 30) / 60);
      log_.logf("업로드 멈춤: {} (HTTP {}) — outbox 는 그대로 두고 {} 뒤 다시 보냅니다", stop.reason, status,
                formatDuration(shown));
      status_.recordProblem(ProblemKind::upload, "업로드 멈춤: " + stop.reason);
      return endPass();
    } else {
      log_.logf("업로드 실패 {}: HTTP {} (다음에 다시 시도)", name, status);
      ++kept;
    }
  }
  r.remaining = kept;
  return r;
}

void Uploader::uploadLoop(std::stop_token stop) {
  for (;;) {
    nextLoopFlush_.store(nowNanos() + std::chrono::nanoseconds(kUploadInterval).count());
    if (!clock_.sleepFor(kUploadInterval, stop) || stop_.stop_requested()) break;
    FlushResult r = flushOutbox();
    if (r.sent > 0 || r.remaining > 0) status_.refreshTooltip();
  }
  nextLoopFlush_.store(0);
}

std::string Uploader::describeUpload() const {
  if (keys_.blocked()) return fmt::format("업로드 차단됨 · {}", config_.baseURL);
  if (keys_.haveKey()) return fmt::format("업로드 → {}/api/lfg-snapshots", config_.baseURL);
  return fmt::format("업로드 대기 (기기 키 발급 전) · {}", config_.baseURL);
}

}  // namespace qc
