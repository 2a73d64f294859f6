/*
 * Reads the text of a PNG with Tesseract and returns it as a JSON document of blocks, paragraphs,
 * lines and words. The size is taken from the header and checked before the image is decoded; the
 * pixels then become one grey channel, which the recipe may have reduced, inverted and enlarged.
 * Word boxes are scaled back to the received image, and split pieces of a word are joined. An
 * engine has to be initialised before it reads, which makeTesseractEngine does, and it keeps its
 * model between images.
 */
#include "ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decode/png.h"

namespace qc::devserver {

using nlohmann::json;

Result<std::pair<std::int64_t, std::int64_t>> pngSize(std::string_view png) {
  static constexpr unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes cover all that is read here: the signature in 0 to 7, the chunk length in 8 to 11,
  // the type "IHDR" in 12 to 15, then width and height with four bytes each.
  if (png.size() < 24 || std::memcmp(png.data(), kSig, 8) != 0 || png.substr(12, 4) != "IHDR") {
    return fail(Error("the image is not a PNG", &errNotPng));
  }
  auto be32 = [&](size_t at) {
    std::uint32_t v = 0;
    // The cast keeps bytes of 0x80 and above from being sign-extended. Bytes 00 00 07 80 give 7 *
    // 256 + 128 = 1920.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return static_cast<std::int64_t>(v);
  };
  return std::pair{be32(16), be32(20)};
}

bool pixelDoubled(const Image& img) {
  if (img.width() < 2 || img.height() < 2 || img.width() % 2 != 0 || img.height() % 2 != 0) return false;
  for (std::int64_t y = 0; y < img.height(); y += 2) {
    const std::uint8_t* a = img.row(y);
    const std::uint8_t* b = img.row(y + 1);
    // Once both rows are known to be equal, comparing neighbours in the upper one proves that each
    // 2x2 block has a single colour. An image of one flat colour passes as well.
    if (std::memcmp(a, b, img.stride()) != 0) return false;
    for (std::int64_t x = 0; x < img.width(); x += 2) {
      if (std::memcmp(a + x * 4, a + x * 4 + 4, 4) != 0) return false;
    }
  }
  return true;
}

Grey brightestInverted(const Image& img, int step) {
  Grey g;
  g.width = img.width() / step;
  g.height = img.height() / step;
  g.pixels.resize(static_cast<size_t>(g.width * g.height));
  for (std::int64_t y = 0; y < g.height; ++y) {
    const std::uint8_t* src = img.row(y * step);
    std::uint8_t* dst = g.pixels.data() + y * g.width;
    for (std::int64_t x = 0; x < g.width; ++x) {
      const std::uint8_t* p = src + x * step * 4;
      // Light text on a dark ground becomes dark on light: white gives 0, black 255, and a red of
      // (200, 0, 0) gives 55. The brightest channel keeps coloured text as distinct as white text
      // of that level. The fourth byte is ignored, and with step 2 only the top left pixel of each
      // block is read.
      dst[x] = static_cast<std::uint8_t>(255 - std::max({p[0], p[1], p[2]}));
    }
  }
  return g;
}

namespace {

// Catmull-Rom weights of the four taps around a sample at fraction t past the second tap.
std::array<float, 4> cubicWeights(double t) {
  auto w = [](double x) {
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0.0;
  };
  // The arguments are the distances from the sample to the four taps. At t = 0 the weights are 0,
  // 1, 0, 0, so the source value comes through unchanged; at t = 0.5 they are -0.0625, 0.5625,
  // 0.5625, -0.0625. They add up to 1, which preserves flat areas.
  return {static_cast<float>(w(1 + t)), static_cast<float>(w(t)), static_cast<float>(w(1 - t)),
          static_cast<float>(w(2 - t))};
}

struct Taps {
  std::vector<std::int64_t> first;      // index of the first of four source taps, per output index
  std::vector<std::array<float, 4>> w;  // their weights
};

Taps taps(std::int64_t srcLen, int factor) {
  Taps t;
  std::int64_t n = srcLen * factor;
  t.first.resize(static_cast<size_t>(n));
  t.w.resize(static_cast<size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    // Matches pixel centres, so the enlarged image does not shift. With factor 3, output 4 lies at
    // 4.5 / 3 - 0.5 = 1, exactly on source pixel 1. Output 0 lies at about -0.33, so its first tap
    // is -2; the caller has to clamp the indices.
    double u = (static_cast<double>(i) + 0.5) / factor - 0.5;
    double base = std::floor(u);
    t.first[i] = static_cast<std::int64_t>(base) - 1;
    t.w[i] = cubicWeights(u - base);
  }
  return t;
}

}  // namespace

Grey enlargeBicubic(const Grey& src, int factor) {
  Grey out;
  out.width = src.width * factor;
  out.height = src.height * factor;
  out.pixels.resize(static_cast<size_t>(out.width * out.height));
  // An empty source has to leave here, since clamping to an upper bound of -1 is undefined.
  if (out.pixels.empty()) return out;
  Taps tx = taps(src.width, factor), ty = taps(src.height, factor);
  auto clampX = [&](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, src.width - 1); };
  // Horizontal pass into floats, one row per source row.
  std::vector<float> mid(static_cast<size_t>(out.width * src.height));
  for (std::int64_t y = 0; y < src.height; ++y) {
    const std::uint8_t* s = src.pixels.data() + y * src.width;
    float* d = mid.data() + y * out.width;
    for (std::int64_t x = 0; x < out.width; ++x) {
      std::int64_t f = tx.first[x];
      const auto& w = tx.w[x];
      float v = 0;
      // Taps beyond the edge repeat the edge pixel.
      for (int k = 0; k < 4; ++k) v += w[k] * s[clampX(f + k)];
      d[x] = v;
    }
  }
  for (std::int64_t y = 0; y < out.height; ++y) {
    std::int64_t f = ty.first[y];
    const auto& w = ty.w[y];
    const float* rows[4];
    for (int k = 0; k < 4; ++k) {
      rows[k] = mid.data() + std::clamp<std::int64_t>(f + k, 0, src.height - 1) * out.width;
    }
    std::uint8_t* d = out.pixels.data() + y * out.width;
    for (std::int64_t x = 0; x < out.width; ++x) {
      float v = w[0] * rows[0][x] + w[1] * rows[1][x] + w[2] * rows[2][x] + w[3] * rows[3][x];
      // The negative weights can push a value below 0 or above 255 next to a sharp edge, and the
      // cast alone would not limit it. Rounding happens only here, as the first pass keeps floats.
      d[x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

std::string normaliseSymbol(std::string s) {
  static constexpr std::string_view kHangulDot = "\xE3\x86\x8D";  // U+318D
  // The replacement, U+00B7, does not contain the sequence searched for, so the loop ends.
  for (size_t at; (at = s.find(kHangulDot)) != std::string::npos;)
    s.replace(at, kHangulDot.size(), "\xC2\xB7");
  return s;
}

namespace {

class TesseractEngine final : public OcrEngine {
 public:
  explicit TesseractEngine(OcrRecipe recipe) : recipe_(recipe) {}

  Result<void> init() {
    // Tesseract prints diagnostics (resolution guesses, empty pages) to stderr; keep them out.
    api_.SetVariable("debug_file", "/dev/null");
    if (api_.Init(nullptr, "kor", tesseract::OEM_LSTM_ONLY) != 0) {
      return fail(Error("tesseract: the Korean model could not be loaded", &errOcrUnavailable));
    }
    api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return {};
  }

  Result<json> read(std::string_view png) override {
    auto size = pngSize(png);
    if (!size) return fail(size.error());
    auto [w, h] = *size;
    // Tested on the header's numbers, so an oversized image is refused before memory is spent on
    // decoding it.
    if (w < 8 || h < 8 || w * h > kMaxOcrPixels) {
      return fail(
          Error("image size " + std::to_string(w) + "x" + std::to_string(h) + " out of range", &errBadSize));
    }
    auto img = decodePNG(png);
    if (!img) return fail(Error::wrap("the image does not decode", img.error(), &errNotPng));

    int step = 1, factor = 1;
    Grey big;
    if (recipe_.prepare) {
      step = pixelDoubled(*img) ? 2 : 1;
      Grey small = brightestInverted(*img, step);
      // Three times the panel's own pixels, unless that grows past what recognition handles well.
      factor = 3;
      while (factor > 1 && small.width * small.height * factor * factor > 60'000'000) --factor;
      big = enlargeBicubic(small, factor);
    } else {
      big = brightestInverted(*img, 1);
      // Undoes the inversion, leaving the brightest channel as received; step and factor stay 1,
      // so boxes need no scaling.
      for (auto& v : big.pixels) v = static_cast<std::uint8_t>(255 - v);
    }

    api_.SetImage(big.pixels.data(), static_cast<int>(big.width), static_cast<int>(big.height), 1,
                  static_cast<int>(big.width));
    api_.SetSourceResolution(300);
    if (api_.Recognize(nullptr) != 0) {
      api_.Clear();
      return fail(Error("tesseract: recognition failed", &errOcrUnavailable));
    }
    // Box coordinates come back in the enlarged image; step / factor takes them to the received one.
    auto back = [&](int v) {
      // For a doubled image enlarged three times, 300 becomes 300 * 2 / 3 = 200. The double keeps
      // the fraction until the rounding.
      return static_cast<std::int64_t>(std::lround(static_cast<double>(v) * step / factor));
    };
    OcrPage page{w, h, {}};
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (it) {
      using tesseract::RIL_BLOCK, tesseract::RIL_PARA, tesseract::RIL_TEXTLINE, tesseract::RIL_WORD;
      do {
        if (it->Empty(RIL_WORD)) continue;
        // Tesseract hands over an array that the caller must free with delete[], hence the array
        // form of unique_ptr.
        std::unique_ptr<char[]> raw(it->GetUTF8Text(RIL_WORD));
        std::string text = raw ? normaliseSymbol(raw.get()) : "";
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
                   text.end());
        if (text.empty()) continue;
        // The empty tests here and below ensure that back() has an element, also when a new block
        // has just been added and has no paragraph or line yet.
        if (page.blocks.empty() || it->IsAtBeginningOf(RIL_BLOCK)) page.blocks.emplace_back();
        auto& paras = page.blocks.back().paragraphs;
        if (paras.empty() || it->IsAtBeginningOf(RIL_PARA)) paras.emplace_back();
        auto& lines = paras.back().lines;
        bool newLine = lines.empty() || it->IsAtBeginningOf(RIL_TEXTLINE);
        if (newLine) lines.emplace_back();
        auto& words = lines.back().words;
        int l = 0, t = 0, r = 0, b = 0;
        it->BoundingBox(RIL_WORD, &l, &t, &r, &b);
        OcrWord word{splitCharacters(text), Box{back(l), back(t), back(r), back(b)},
                     std::clamp(it->Confidence(RIL_WORD) / 100.0, 0.0, 1.0)};
        // Tesseract splits Korean words it does not know into syllables with no blank between
        // them; such pieces belong to the word before.
        if (!newLine && !words.empty() && it->BlanksBeforeWord() == 0) {
          OcrWord& prev = words.back();
          double n0 = static_cast<double>(prev.symbols.size()), n1 = static_cast<double>(word.symbols.size());
          // Weighted by symbol count: two symbols at 0.9 joined by one at 0.6 give (1.8 + 0.6) / 3
          // = 0.8.
          prev.confidence = (prev.confidence * n0 + word.confidence * n1) / (n0 + n1);
          prev.symbols.insert(prev.symbols.end(), word.symbols.begin(), word.symbols.end());
          prev.box = prev.box.united(word.box);
        } else {
          words.push_back(std::move(word));
        }
      } while (it->Next(RIL_WORD));
    }
    // Drops the image and the results but keeps the loaded model for the next call.
    api_.Clear();
    return visionDocument(page);
  }

 private:
  OcrRecipe recipe_;
  tesseract::TessBaseAPI api_;
};

}  // namespace

Result<std::unique_ptr<OcrEngine>> makeTesseractEngine(OcrRecipe recipe) {
  auto engine = std::make_unique<TesseractEngine>(recipe);
  if (auto r = engine->init(); !r) return fail(r.error());
  return std::unique_ptr<OcrEngine>(std::move(engine));
}

void ensureOneOcrThread(char** argv) {
  // Also ends the restart: the second run finds the variable set and goes on. A value chosen by
  // the user is left as it is.
  if (std::getenv("OMP_THREAD_LIMIT") != nullptr) return;
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  ::execv("/proc/self/exe", argv);
}

}  // namespace qc::devserver
