#pragma once
// PNG decoding to 8-bit RGBA and deterministic PNG encoding.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "decode/image.h"

namespace qc {

// Largest width or height accepted when decoding.
inline constexpr std::uint32_t kMaxPNGSide = 16384;
// Largest number of pixels accepted when decoding: an 8K screen (7680 × 4320), the largest
// screenshot the game saves. Bounds the decoded image to about 127 MiB.
inline constexpr std::uint64_t kMaxPNGPixels = 7680ull * 4320ull;

// The bytes are the start of a PNG that ends before its end: the file may still be being
// written. Every other decoding failure means the bytes are not (a usable) PNG.
inline constexpr ErrorId errPNGTruncated{"png: the stream ends early"};

// Decodes any valid PNG (grey, palette, 16-bit, alpha, interlaced) to 8-bit RGBA: 16-bit samples
// keep their high byte, transparency chunks become alpha. A stream that ends early gives
// errPNGTruncated; a corrupt file, or one wider or taller than kMaxPNGSide or with more than
// kMaxPNGPixels pixels, gives another error.
Result<Image> decodePNG(std::string_view bytes);

// Reads a PNG one row at a time as 8-bit RGBA (the same pixels as decodePNG), so that a caller
// can keep only the rows and columns it needs. Every chunk's checksum and the chunk sequence up
// to the image end are checked when it opens, so a caller may stop reading at any row. A stream
// cut short gives errPNGTruncated; an image of more than kMaxPNGPixels pixels is refused before any
// pixel memory is taken.
class PNGRows {
 public:
  static Result<PNGRows> open(std::string_view bytes);
  PNGRows(PNGRows&&) noexcept;
  PNGRows& operator=(PNGRows&&) noexcept;
  ~PNGRows();

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  // Writes the next row (width() × 4 bytes) to `out`.
  Result<void> read(std::uint8_t* out);

 private:
  struct State;
  PNGRows() = default;
  std::unique_ptr<State> state_;
  std::int64_t width_ = 0, height_ = 0;
};

// Encodes the image with fixed settings (compression level 6, no filtering, truecolour RGB when
// every pixel is opaque, RGBA otherwise), so the same pixels always give the same bytes. An empty
// image, or one of more than kMaxPNGPixels pixels, is refused.
Result<std::string> encodePNG(const Image& img);

// The image enlarged two times (as upscale2x), encoded for speed rather than size: these bytes
// only travel to the OCR and are never fingerprinted. Deterministic all the same: zlib level 1,
// each source row written once unfiltered and once as its Up-filtered repeat, truecolour RGB when
// every pixel is opaque, RGBA otherwise. An empty image, or one of more than kMaxPNGPixels pixels
// before enlarging, is refused.
Result<std::string> encodePNG2x(const Image& img);

}  // namespace qc
