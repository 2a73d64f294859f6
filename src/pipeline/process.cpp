#include "pipeline/process.h"

#include "base/files.h"
#include "base/sha256.h"
#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "text/snapshot.h"

namespace qc {

std::string shotName(const std::filesystem::path& path) { return path.filename().string(); }

std::string shotBase(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

Result<void> Pipeline::processFile(const std::filesystem::path& path) {
  const std::string name = shotName(path);

  auto bytes = readFile(path, kMaxScreenshotBytes);
  if (!bytes && is(bytes.error(), errOpen)) return fail(bytes.error());
  // Anything that opens but does not decode (a folder, a truncated or oversized file, other
  // content behind a ".png" name) is left alone: the addon always saves PNG while capturing.
  Result<Image> shot = bytes ? decodePNG(*bytes) : fail(bytes.error());
  if (!shot) {
    log_.logf("건너뜀 {}: PNG 아님 (애드온은 캡처 동안 PNG 로 저장합니다)", name);
    return {};
  }
  bytes->clear();
  bytes->shrink_to_fit();

  auto view = FindView(*shot);
  if (!view) {
    log_.logf("건너뜀 {}: 스냅샷 화면 없음 — OCR 호출 안 함", name);
    return {};
  }

  auto crop = cropView(*shot, *view);
  if (!crop) return fail(crop.error());
  const std::string fingerprint = sha256(crop->png);
  (void)fingerprint;  // looked up in the processed record once that record exists

  // The pixel data: one block per listing row, and the header block when the panel shows one.
  const std::vector<Block> blocks = FindBlocks(crop->image, view->Scale);
  const std::optional<Block> header = FindHeaderBlock(crop->image, view->Scale);

  // Without OCR pages the rows come from the data blocks alone; OCR coordinates would be those of
  // the panel enlarged two times.
  const Snapshot snapshot = ParseSnapshot({}, blocks, header, view->Scale * 2);
  (void)snapshot;  // becomes the page document once the outbox exists
  return {};
}

Result<void> Pipeline::processAttempt(const std::filesystem::path& path) {
  auto result = processFile(path);
  if (result) {
    keyNoticeLogged_.store(false);
    status_.refreshTooltip();
    return result;
  }
  const std::string& text = result.error().message();
  log_.logf("실패 {}: {}", shotName(path), text);
  status_.recordProblem("마지막 실패: " + text);
  return result;
}

}  // namespace qc
