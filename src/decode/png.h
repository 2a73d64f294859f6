#pragma once
// PNG decoding to 8-bit RGBA and deterministic PNG encoding.

#include <cstdint>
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

// Encodes the image with fixed settings (compression level 6, no filtering, truecolour RGB when
// every pixel is opaque, RGBA otherwise), so the same pixels always give the same bytes.
Result<std::string> encodePNG(const Image& img);

// The same bytes as encodePNG(upscale2x(img)), made without holding the enlarged image.
Result<std::string> encodePNG2x(const Image& img);

}  // namespace qc
