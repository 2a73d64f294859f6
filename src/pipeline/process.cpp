#include "pipeline/process.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/text.h"
#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "document/outbox.h"
#include "document/page.h"
#include "server/errors.h"
#include "text/dump.h"
#include "text/snapshot.h"

namespace qc {

std::string shotName(const std::filesystem::path& path) { return pathText(path.filename()); }

std::string shotBase(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

Result<void> Pipeline::processFile(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  using json = nlohmann::json;
  const std::string name = shotName(path);
  if (stop_.stop_requested()) return fail(Error(errStopped));

  // The record keeps names as UTF-8 text: a name that is not UTF-8 could never be matched
  // again, and the screenshot would cost an OCR call at every start.
  if (!isValidUTF8(name)) {
    log_.logf("건너뜀 {}: 파일 이름이 UTF-8 이 아닙니다 — 이름을 바꾸면 처리합니다", validUTF8(name));
    return {};
  }
  // Already recorded under its own name (the same files given again, kept on disk): it has been
  // dealt with, and its entry stands.
  if (record_.wasProcessed(name)) {
    log_.logf("건너뜀 {}: 이미 처리한 스크린샷 — OCR 호출 안 함", name);
    return {};
  }
  auto bytes = readFile(path, kMaxScreenshotBytes);
  if (!bytes && is(bytes.error(), errOpen)) return fail(bytes.error());
  if (!bytes && isKind(bytes.error(), errNotRegular)) {
    log_.logf("건너뜀 {}: 일반 파일이 아닙니다 (폴더, 파이프, 장치) — 읽지 않습니다", name);
    return {};
  }
  // Anything that opens but does not decode (other content behind a ".png" name) is left alone: the addon
  // always saves PNG while capturing. A PNG that ends early is most likely still being written: it is not
  // final, and the caller may take it again. The screenshot is decoded a row at a time and only the panel's
  // pixels are kept.
  Result<std::optional<FoundView>> found = bytes ? FindViewInPNG(*bytes) : fail(bytes.error());
  // An image larger than the largest screen the game saves (8K) is not read: said as such, since
  // it is a PNG.
  if (!found && (is(found.error(), errPNGTooLarge) || is(found.error(), errTooLarge))) {
    log_.logf("건너뜀 {}: 스크린샷이 너무 큽니다 — 8K (7680×4320) 보다 큰 화면은 읽지 않습니다", name);
    return {};
  }
  if (!found && is(found.error(), errPNGTruncated)) {
    log_.logf("건너뜀 {}: PNG 가 중간에 끊겨 있습니다 — 아직 저장 중이거나 불완전한 파일로 보입니다", name);
    return fail(found.error());
  }
  if (!found) {
    log_.logf("건너뜀 {}: PNG 아님 (애드온은 캡처 동안 PNG 로 저장합니다)", name);
    return {};
  }
  bytes->clear();
  bytes->shrink_to_fit();

  if (!*found) {
    log_.logf("건너뜀 {}: 스냅샷 화면 없음 — OCR 호출 안 함", name);
    record_.markProcessed(name, json{{"skipped", "no-view"}});
    return {};
  }

  const View view = (*found)->view;
  auto crop = cropFound(std::move(**found));
  if (!crop) return fail(crop.error());
  const std::string fingerprint = sha256(crop->png);
  if (auto earlier = record_.processedBySHA(fingerprint, name)) {
    log_.logf("건너뜀 {}: {} 과 같은 화면 — OCR 호출 안 함", name, *earlier);
    record_.markProcessed(name, json{{"duplicateOf", *earlier}, {"sha256", fingerprint}});
    deleteReported(path, config_.deleteShots, log_);
    return {};
  }

  // The pixel data: one block per listing row, and the header block when the panel shows one.
  const std::vector<Block> blocks = FindBlocks(crop->image, view.Scale);
  const std::optional<Block> header = FindHeaderBlock(crop->image, view.Scale);

  // OCR reads the panel enlarged two times, so its coordinates are read with twice the scale.
  auto enlarged = encodePNG2x(crop->image);
  if (!enlarged) return fail(enlarged.error());
  auto ocr = ocr_(*enlarged);
  if (!ocr) return fail(Error::wrap(ocr.error().message(), ocr.error(), &ocrError));
  const Snapshot snapshot = ParseSnapshot(std::move(ocr->pages), blocks, header, view.Scale * 2);

  const std::string base = shotBase(name);
  if (config_.saveRaw) writeDumps(base, ocr->raw, snapshot, view);

  if (!snapshot.Version.empty() && !snapshot.Supported) {
    log_.logf(
        "건너뜀 {}: 애드온 v{} 화면 — 이 Companion 은 v{}.x 배치만 읽습니다. 게임의 QuillmarenSnapshot "
        "애드온을 최신으로 "
        "교체하고 게임을 재시작한 뒤 다시 찍어 주세요.",
        name, snapshot.Version, supportedLayoutList());
    record_.markProcessed(name, json{{"skipped", "layout-version"}, {"version", snapshot.Version}});
    return {};
  }
  if (snapshot.Version.empty()) {
    log_.logf("주의 {}: 헤더에서 애드온 버전을 읽지 못했습니다 — 배치가 맞는지 확인하세요", name);
  }
  if (!snapshot.Grid.Measured) {
    log_.logf("주의 {}: 행 번호(#n)로 행 위치를 보정하지 못해 기본 배치로 읽었습니다", name);
  }

  // The stored image is the crop, not the enlargement: its digest is the fingerprint above.
  const PageJSON page = BuildPage(name, crop->png, snapshot);
  auto stored = Outbox(pathFromUTF8(config_.outputDir)).writeOutbox(base, crop->png, page);
  if (!stored) return fail(stored.error());
  log_.line(summaryLine(name, snapshot, *stored));
  const std::string document = pathText(stored->filename());
  status_.recordPage(SentPage{.document = document,
                              .page = static_cast<int>(snapshot.Page.value_or(0)),
                              .pages = static_cast<int>(snapshot.Pages.value_or(0)),
                              .rows = static_cast<int>(snapshot.Rows.size())});
  // "pages" follows the members of the record's design: the window's list of recent pages
  // shows "page n/m" from it after a restart.
  record_.markProcessed(
      name, json{{"page", snapshot.Page ? json(*snapshot.Page) : json(nullptr)},
                 {"rows", snapshot.Rows.size()},
                 {"sha256", fingerprint},
                 {"outbox", document},
                 {"view", json{{"x", view.X}, {"y", view.Y}, {"w", view.Width}, {"h", view.Height}}},
                 {"pages", snapshot.Pages ? json(*snapshot.Pages) : json(nullptr)}});
  deleteReported(path, config_.deleteShots, log_);
  if (flush_) flush_();
  return {};
}

void Pipeline::writeDumps(const std::string& base, const std::string& rawOCR, const Snapshot& snapshot,
                          const View& view) {
  // Diagnostic files: every failure here is ignored.
  const std::filesystem::path dir = pathFromUTF8(config_.outputDir) / "raw";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  (void)writeFileAtomic(dir / pathFromUTF8(base + ".ocr.json"), rawOCR);
  nlohmann::ordered_json dump{{"snapshot", snapshotJSON(snapshot)},
                              {"view",
                               {{"X", view.X},
                                {"Y", view.Y},
                                {"Width", view.Width},
                                {"Height", view.Height},
                                {"Scale", view.Scale}}}};
  (void)writeFileAtomic(dir / pathFromUTF8(base + ".parsed.json"), writeJSON(dump, 2));
}

std::string supportedLayoutList() {
  std::string out;
  for (std::string_view v : kSupportedLayouts) {
    if (!out.empty()) out += ".x, v";
    out += v;
  }
  return out;
}

std::string summaryLine(const std::string& name, const Snapshot& s, const std::filesystem::path& document) {
  std::size_t ok = 0, withConf = 0;
  double confSum = 0;
  for (const Row& r : s.Rows) {
    if (r.DataStatus == "ok") ++ok;
    if (r.ConfTitle) ++withConf, confSum += *r.ConfTitle;
  }
  auto orUnknown = [](const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : std::string("?");
  };
  const std::string meanConf =
      withConf ? fmt::format("{:.2f}", confSum / static_cast<double>(withConf)) : "-";
  return fmt::format("{}: 페이지 {}/{} · 파티 {}개 저장 (데이터 블록 {}/{}, 제목 평균 신뢰도 {}) → {}", name,
                     orUnknown(s.Page), orUnknown(s.Pages), s.Rows.size(), ok, s.Rows.size(), meanConf,
                     pathText(document));
}

Result<void> Pipeline::processAttempt(const std::filesystem::path& path) {
  status_.working(shotName(path));
  auto result = processFile(path);
  status_.workDone();
  if (result) {
    keyNoticeLogged_.store(false);
    status_.refreshTooltip();
    return result;
  }
  const std::string& text = result.error().message();
  // Cut short by quitting, or an unfinished file (already reported): no failure to report.
  if (is(result.error(), errStopped) || is(result.error(), errPNGTruncated)) return result;
  if (is(result.error(), errKeyUnavailable)) {
    // Said once while no key can be had; the next success re-arms it.
    if (!keyNoticeLogged_.exchange(true)) {
      log_.logf("건너뜀: {} — 기기 키를 받으면 대기 중인 스크린샷을 처리합니다", text);
    }
    return result;
  }
  log_.logf("실패 {}: {}", shotName(path), text);
  status_.recordProblem("마지막 실패: " + playerText(result.error()));
  return result;
}

}  // namespace qc
