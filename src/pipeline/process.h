#pragma once
// The road of one screenshot: decode, find and fingerprint the panel, read its data blocks, have
// it read by OCR, parse it, store the page in the outbox, record, delete and upload.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "decode/layout.h"
#include "pipeline/processed.h"
#include "status/config.h"
#include "status/status.h"
#include "text/ocr.h"
#include "text/snapshot.h"

namespace qc {

// Screenshots larger than this are not read; they are skipped as too large.
inline constexpr std::uint64_t kMaxScreenshotBytes = 1ull << 30;

// Kind of a failure of the OCR step: its cause lies with the server or the network, not with the
// screenshot, so that it may go once the server answers again. The error's text is the cause's.
inline constexpr ErrorId ocrError{"ocrError"};

// The last element of a path, and that name without its extension (from the last "." on).
std::string shotName(const std::filesystem::path& path);
std::string shotBase(const std::string& name);

// The supported layout versions as the skip message quotes them: "0.4.x, v0.5.x, …" without the
// first "v" and the last ".x".
std::string supportedLayoutList();

// "<name>: 페이지 p/n · 파티 k개 저장 (데이터 블록 ok/k, 제목 평균 신뢰도 c) → <document>", with "?" for
// an unknown page number or count and "-" when no row has a title confidence.
std::string summaryLine(const std::string& name, const Snapshot& snapshot,
                        const std::filesystem::path& document);

// Reads the enlarged panel's PNG bytes by OCR: the recognised pages and the raw answer. Fails with
// an error that is or wraps errKeyUnavailable when no device key can be had.
using OcrFunc = std::function<Result<VisionResult>(const std::string& png)>;

class Pipeline {
 public:
  // `ocr` reads a panel; `flush` sends the outbox (its outcome is the uploader's to report).
  // Once a stop is requested on `stop` (the program quits) no screenshot is begun.
  Pipeline(const Config& config, Logger& log, Status& status, ProcessedRecord& record, OcrFunc ocr,
           std::function<void()> flush, std::stop_token stop = {})
      : config_(config),
        log_(log),
        status_(status),
        record_(record),
        ocr_(std::move(ocr)),
        flush_(std::move(flush)),
        stop_(std::move(stop)) {}

  // Processes one screenshot given by its full path. Skips (a name that is not UTF-8, no regular
  // file, not a PNG, no panel, same panel as another screenshot, unsupported layout) end as
  // success after logging; an error means the screenshot could not be finished and may be
  // retried. A PNG that ends early is logged and gives an error that is errPNGTruncated: it is
  // not final (it may still be being written). An error that is errStopped means the program
  // is quitting; nothing was recorded.
  Result<void> processFile(const std::filesystem::path& path);

  // processFile, then logs a failure and reports it as the last problem. Gives the same error.
  Result<void> processAttempt(const std::filesystem::path& path);

 private:
  void writeDumps(const std::string& base, const std::string& rawOCR, const Snapshot& snapshot,
                  const View& view);

  const Config& config_;
  Logger& log_;
  Status& status_;
  ProcessedRecord& record_;
  OcrFunc ocr_;
  std::function<void()> flush_;
  std::stop_token stop_;
  // The skip for want of a device key has been logged; re-armed by the next success.
  std::atomic<bool> keyNoticeLogged_{false};
};

}  // namespace qc
