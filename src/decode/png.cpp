#include "decode/png.h"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qc {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

Error spngError(std::string_view what, int code) {
  return Error(std::string(what) + ": " + spng_strerror(code));
}

// The decoder ran out of bytes (SPNG_IO_EOF) on bytes that begin like a PNG: a truncated
// stream, not a foreign file.
Error decodeError(int code, std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  const std::string_view head = bytes.substr(0, kSignature.size());
  if (code == SPNG_IO_EOF && !head.empty() && kSignature.starts_with(head)) return Error(errPNGTruncated);
  return spngError("png", code);
}

}  // namespace

Result<Image> decodePNG(std::string_view bytes) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return fail("png: out of memory");
  // Bound what a hostile file can make us hold: the image itself, and ancillary chunks.
  spng_set_image_limits(ctx.get(), kMaxPNGSide, kMaxPNGSide);
  spng_set_chunk_limits(ctx.get(), 8u << 20, 64u << 20);
  if (int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return fail(spngError("png", err));

  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return fail(decodeError(err, bytes));
  if (std::uint64_t{ihdr.width} * ihdr.height > kMaxPNGPixels) return fail("png: image too large");
  size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return fail(spngError("png", err));
  Image img;
  try {
    img = Image(ihdr.width, ihdr.height);
  } catch (const std::bad_alloc&) {
    return fail("png: image too large for memory");
  }
  if (size != img.byteSize()) return fail("png: unexpected decoded size");
  if (int err = spng_decode_image(ctx.get(), img.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return fail(decodeError(err, bytes));
  }
  return img;
}

namespace {

bool isOpaque(const Image& img) {
  for (std::int64_t y = 0; y < img.height(); ++y) {
    const std::uint8_t* p = img.row(y);
    for (std::int64_t x = 0; x < img.width(); ++x) {
      if (p[x * 4 + 3] != 255) return false;
    }
  }
  return true;
}

// Encodes `img` enlarged `factor` times in each direction (each pixel a factor × factor block),
// one output row at a time, so the enlarged image never exists in memory.
Result<std::string> encodeScaled(const Image& img, int factor) {
  if (img.width() <= 0 || img.height() <= 0) return fail("png: empty image");
  const std::int64_t outW = img.width() * factor, outH = img.height() * factor;
  if (outW > kMaxPNGSide * 4 || outH > kMaxPNGSide * 4) return fail("png: image too large");
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return fail("png: out of memory");
  const bool opaque = isOpaque(img);

  // Every setting that changes the bytes is pinned: the fingerprint of a panel depends on them.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6);
  spng_set_option(ctx.get(), SPNG_IMG_WINDOW_BITS, 15);
  spng_set_option(ctx.get(), SPNG_IMG_MEM_LEVEL, 8);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_DEFAULT_STRATEGY);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);

  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(outW);
  ihdr.height = static_cast<std::uint32_t>(outH);
  ihdr.bit_depth = 8;
  ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int err = spng_set_ihdr(ctx.get(), &ihdr)) return fail(spngError("png encode", err));
  int err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (err) return fail(spngError("png encode", err));

  const int channels = opaque ? 3 : 4;
  std::vector<std::uint8_t> row(static_cast<size_t>(outW) * channels);
  for (std::int64_t y = 0; y < img.height(); ++y) {
    const std::uint8_t* src = img.row(y);
    std::uint8_t* dst = row.data();
    for (std::int64_t x = 0; x < img.width(); ++x) {
      for (int k = 0; k < factor; ++k, dst += channels) std::memcpy(dst, src + x * 4, channels);
    }
    for (int k = 0; k < factor; ++k) {
      err = spng_encode_row(ctx.get(), row.data(), row.size());
      if (err != 0 && err != SPNG_EOI) return fail(spngError("png encode", err));
    }
  }

  size_t len = 0;
  err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (buf == nullptr) return fail(spngError("png encode", err));
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

}  // namespace

Result<std::string> encodePNG(const Image& img) { return encodeScaled(img, 1); }

Result<std::string> encodePNG2x(const Image& img) { return encodeScaled(img, 2); }

}  // namespace qc
