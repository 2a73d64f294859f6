#include "decode/png.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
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

namespace {

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Walks the chunks from the signature to IEND and checks each one's checksum, so that a damaged
// chunk is found whether or not the decoder ever reaches it (the decoder itself checks a chunk's
// checksum only after using its data, and a reader that stops early never sees the later ones).
Result<void> checkChunks(std::string_view bytes) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n > 0 && std::memcmp(p, kSignature, std::min<size_t>(n, 8)) != 0) return fail("png: no PNG signature");
  if (n < 8) return fail(Error(errPNGTruncated));
  size_t at = 8;
  for (;;) {
    if (n - at < 12) return fail(Error(errPNGTruncated));
    const std::uint32_t len = be32(p + at);
    if (len > 0x7fffffffu) return fail("png: chunk length out of range");
    if (n - at - 12 < len) return fail(Error(errPNGTruncated));
    const auto crc = crc32(0, p + at + 4, len + 4);
    if (static_cast<std::uint32_t>(crc) != be32(p + at + 8 + len))
      return fail("png: chunk checksum mismatch");
    if (std::memcmp(p + at + 4, "IEND", 4) == 0) return {};
    at += 12 + size_t{len};
  }
}

// A decoder on `bytes` with the limits on what a hostile file can make us hold, the checksums
// already checked by checkChunks.
Result<Ctx> openDecoder(std::string_view bytes, spng_ihdr& ihdr) {
  if (auto ok = checkChunks(bytes); !ok) return fail(ok.error());
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return fail("png: out of memory");
  spng_set_image_limits(ctx.get(), kMaxPNGSide, kMaxPNGSide);
  spng_set_chunk_limits(ctx.get(), 8u << 20, 64u << 20);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  if (int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return fail(spngError("png", err));
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return fail(decodeError(err, bytes));
  return ctx;
}

}  // namespace

Result<Image> decodePNG(std::string_view bytes) {
  spng_ihdr ihdr{};
  auto ctx = openDecoder(bytes, ihdr);
  if (!ctx) return fail(ctx.error());
  if (std::uint64_t{ihdr.width} * ihdr.height > kMaxPNGPixels) return fail("png: image too large");
  size_t size = 0;
  if (int err = spng_decoded_image_size(ctx->get(), SPNG_FMT_RGBA8, &size))
    return fail(spngError("png", err));
  Image img;
  try {
    img = Image(ihdr.width, ihdr.height);
  } catch (const std::bad_alloc&) {
    return fail("png: image too large for memory");
  }
  if (size != img.byteSize()) return fail("png: unexpected decoded size");
  if (int err = spng_decode_image(ctx->get(), img.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return fail(decodeError(err, bytes));
  }
  return img;
}

struct PNGRows::State {
  Ctx ctx;
  Image whole;  // an interlaced image, decoded whole: its rows arrive spread over seven passes
  std::int64_t next = 0;
};

PNGRows::PNGRows(PNGRows&&) noexcept = default;
PNGRows& PNGRows::operator=(PNGRows&&) noexcept = default;
PNGRows::~PNGRows() = default;

Result<PNGRows> PNGRows::open(std::string_view bytes) {
  spng_ihdr ihdr{};
  auto ctx = openDecoder(bytes, ihdr);
  if (!ctx) return fail(ctx.error());
  if (std::uint64_t{ihdr.width} * ihdr.height > kMaxPNGPixels) {
    return fail("png: " + std::to_string(ihdr.width) + " × " + std::to_string(ihdr.height) +
                " pixels is larger than the largest screenshot read (7680 × 4320)");
  }
  PNGRows rows;
  rows.width_ = ihdr.width, rows.height_ = ihdr.height;
  rows.state_ = std::make_unique<State>();
  State& st = *rows.state_;
  st.ctx = std::move(*ctx);
  if (ihdr.interlace_method != 0) {
    auto img = decodePNG(bytes);
    if (!img) return fail(img.error());
    st.whole = std::move(*img);
    return rows;
  }
  if (int err = spng_decode_image(st.ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                  SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
    return fail(spngError("png", err));
  }
  return rows;
}

Result<void> PNGRows::read(std::uint8_t* out) {
  State& st = *state_;
  if (st.next >= height_) return fail("png: no more rows");
  const size_t len = static_cast<size_t>(width_) * 4;
  if (st.whole.height() > 0) {
    std::memcpy(out, st.whole.row(st.next++), len);
    return {};
  }
  const int err = spng_decode_row(st.ctx.get(), out, len);
  if (err != 0 && err != SPNG_EOI) return fail(spngError("png", err));
  ++st.next;
  return {};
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

// Writes a row of `width` RGBA pixels as `Channels` bytes a pixel, each pixel `Repeat` times.
// Fixed sizes let the compiler turn the copies into plain moves.
template <int Channels, int Repeat>
void packRow(const std::uint8_t* src, std::int64_t width, std::uint8_t* dst) {
  for (std::int64_t x = 0; x < width; ++x, src += 4) {
    for (int k = 0; k < Repeat; ++k, dst += Channels) std::memcpy(dst, src, Channels);
  }
}

template <int Repeat>
void packRow(const std::uint8_t* src, std::int64_t width, std::uint8_t* dst, bool opaque) {
  if (opaque) {
    packRow<3, Repeat>(src, width, dst);
  } else {
    packRow<4, Repeat>(src, width, dst);
  }
}

}  // namespace

Result<std::string> encodePNG(const Image& img) {
  if (img.width() <= 0 || img.height() <= 0) return fail("png: empty image");
  const std::int64_t outW = img.width(), outH = img.height();
  if (static_cast<std::uint64_t>(outW) * static_cast<std::uint64_t>(outH) > kMaxPNGPixels) {
    return fail("png: image too large");
  }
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
    packRow<1>(img.row(y), img.width(), row.data(), opaque);
    err = spng_encode_row(ctx.get(), row.data(), row.size());
    if (err != 0 && err != SPNG_EOI) return fail(spngError("png encode", err));
  }

  size_t len = 0;
  err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (buf == nullptr) return fail(spngError("png encode", err));
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

namespace {

void putBE32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void putChunk(std::string& out, const char type[4], const std::uint8_t* data, size_t len) {
  putBE32(out, static_cast<std::uint32_t>(len));
  const size_t at = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), len);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(len + 4));
  putBE32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

Result<std::string> encodePNG2x(const Image& img) {
  if (img.width() <= 0 || img.height() <= 0) return fail("png: empty image");
  if (static_cast<std::uint64_t>(img.width()) * static_cast<std::uint64_t>(img.height()) > kMaxPNGPixels) {
    return fail("png: image too large");
  }
  const std::int64_t outW = img.width() * 2, outH = img.height() * 2;
  const bool opaque = isOpaque(img);
  const int channels = opaque ? 3 : 4;

  std::string out = "\x89PNG\r\n\x1a\n";
  std::uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(outW >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(outH >> (24 - 8 * i));
  }
  ihdr[8] = 8, ihdr[9] = opaque ? 2 : 6;  // 8 bits; truecolour or truecolour with alpha
  putChunk(out, "IHDR", ihdr, sizeof ihdr);

  // Speed over size: these bytes only travel to the OCR. Level 1 with the filters below encoded a
  // text page's panel about 2.6 times faster than level 6 without filters, for about 60 % more bytes.
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail("png encode: zlib");
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};

  // Deflate output goes out as IDAT chunks of at most this size.
  std::vector<std::uint8_t> zbuf(1 << 17);
  auto drain = [&](int flush) -> bool {
    do {
      z.next_out = zbuf.data();
      z.avail_out = static_cast<uInt>(zbuf.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      const size_t n = zbuf.size() - z.avail_out;
      if (n > 0) putChunk(out, "IDAT", zbuf.data(), n);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    return true;
  };

  const size_t rowBytes = static_cast<size_t>(outW) * channels;
  // The first row of each pair is written unfiltered (filter byte 0); the second repeats it, so
  // with the Up filter (2) it is all zeros and costs the compressor next to nothing.
  std::vector<std::uint8_t> line(1 + rowBytes, 0);
  std::vector<std::uint8_t> copy(1 + rowBytes, 0);
  copy[0] = 2;
  for (std::int64_t y = 0; y < img.height(); ++y) {
    packRow<2>(img.row(y), img.width(), line.data() + 1, opaque);
    z.next_in = line.data();
    z.avail_in = static_cast<uInt>(line.size());
    if (!drain(Z_NO_FLUSH)) return fail("png encode: zlib");
    z.next_in = copy.data();
    z.avail_in = static_cast<uInt>(copy.size());
    if (!drain(y + 1 == img.height() ? Z_FINISH : Z_NO_FLUSH)) return fail("png encode: zlib");
  }
  putChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace qc
