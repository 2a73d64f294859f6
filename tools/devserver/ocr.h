#pragma once
// Reading a panel image with Tesseract, and the image preparation that makes it read well.
//
// The companion sends the panel enlarged two times by pixel doubling, light text on a dark
// background. Tesseract reads dark text on light ground at a comfortable size best, so the image
// is taken back to its own pixels, turned into the brightest channel inverted, and enlarged three
// times with bicubic interpolation before recognition. Boxes are scaled back to the image that was
// received.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "decode/image.h"
#include "vision.h"

namespace qc::devserver {

// Identities of OCR failures; their names are the failure codes a job reports.
inline constexpr ErrorId errNotPng{"not_png"};                  // not a PNG, or one that does not decode
inline constexpr ErrorId errBadSize{"bad_size"};                // too small or too large to read
inline constexpr ErrorId errOcrUnavailable{"ocr_unavailable"};  // the engine could not run (temporary)

// Largest image accepted for recognition, in pixels of the received image.
inline constexpr std::int64_t kMaxOcrPixels = 48'000'000;

// One reader per worker thread: engines are not shared between threads.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The answer document for one PNG (see vision.h), or an error of one of the identities above.
  virtual Result<nlohmann::json> read(std::string_view png) = 0;
};

using OcrEngineFactory = std::function<Result<std::unique_ptr<OcrEngine>>()>;

// How the image is prepared before recognition.
struct OcrRecipe {
  bool prepare = true;  // false: the received image as it is, in grey (for comparison only)
};

// A Tesseract reader with the Korean model, LSTM engine, sparse-text page segmentation. Loading
// the model takes a moment, so each worker makes one and keeps it.
Result<std::unique_ptr<OcrEngine>> makeTesseractEngine(OcrRecipe recipe = {});

// libgomp reads OMP_THREAD_LIMIT when it is loaded; without a limit Tesseract's parallel loops
// oversubscribe the cores and recognition gets several times slower. Call first thing in main:
// unless the limit is set, the program starts over with OMP_THREAD_LIMIT=1 (and runs on with the
// slower setting if it cannot).
void ensureOneOcrThread(char** argv);

// An 8-bit single-channel image.
struct Grey {
  std::int64_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Width and height from a PNG's header chunk, without decoding it; errNotPng when the bytes do not
// start like a PNG.
Result<std::pair<std::int64_t, std::int64_t>> pngSize(std::string_view png);

// True when every 2 × 2 block of the image is one colour (the image was enlarged by doubling).
bool pixelDoubled(const Image& img);

// 255 minus the brightest of R, G, B, reading every `step`-th pixel of every `step`-th row.
Grey brightestInverted(const Image& img, int step);

// Enlarges by a whole factor with bicubic (Catmull-Rom) interpolation, edges clamped.
Grey enlargeBicubic(const Grey& src, int factor);

// Tesseract's word texts use U+318D "ㆍ" for the middle dot the panel draws; the companion reads
// "·" (U+00B7).
std::string normaliseSymbol(std::string s);

}  // namespace qc::devserver
