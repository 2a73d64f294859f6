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

// Decodes any valid PNG (grey, palette, 16-bit, alpha, interlaced) to 8-bit RGBA: 16-bit samples
// keep their high byte, transparency chunks become alpha. A corrupt or truncated file, or one
// wider or taller than kMaxPNGSide, gives an error.
Result<Image> decodePNG(std::string_view bytes);

// Encodes the image with fixed settings (compression level 6, no filtering, truecolour RGB when
// every pixel is opaque, RGBA otherwise), so the same pixels always give the same bytes.
Result<std::string> encodePNG(const Image& img);

// The same bytes as encodePNG(upscale2x(img)), made without holding the enlarged image.
Result<std::string> encodePNG2x(const Image& img);

}  // namespace qc
