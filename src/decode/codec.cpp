#include "decode/codec.h"

#include "decode/layout.h"

namespace qc {

bool white(const Image& img, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return false;
  RGB c = rgbAt(img, x, y);
  return int{c.r} + c.g + c.b > 384;
}

std::vector<bool> readBits(const Image& img, int columns, int rows, double scale, double x0, double y0) {
  std::vector<bool> bits;
  if (columns <= 0 || rows <= 1) return bits;
  bits.reserve(static_cast<size_t>(columns) * (rows - 1));
  for (int r = 1; r < rows; ++r) {
    std::int64_t y = nearest((y0 + kCellUnits * r + 1.5) * scale);
    for (int c = 0; c < columns; ++c) {
      bits.push_back(white(img, nearest((x0 + kCellUnits * c + 1.5) * scale), y));
    }
  }
  return bits;
}

std::uint16_t Checksum(std::string_view bytes) {
  std::uint32_t sum1 = 0, sum2 = 0;
  for (unsigned char b : bytes) {
    sum1 = (sum1 + b) % 255;
    sum2 = (sum2 + sum1) % 255;
  }
  return static_cast<std::uint16_t>(sum2 * 256 + sum1);
}

Result<Frame> Unframe(const std::vector<bool>& bits) {
  std::string bytes(bits.size() / 8, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned v = 0;
    for (size_t k = 0; k < 8; ++k) v = (v << 1) | (bits[i * 8 + k] ? 1u : 0u);
    bytes[i] = static_cast<char>(v);
  }
  auto at = [&](size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if (bytes.size() < 5) return fail(Error(errFormat));
  std::uint8_t format = at(0);
  if (format != 1 && format != 2 && format != 3 && format != kHeaderFormat) return fail(Error(errFormat));
  size_t n = (size_t{at(1)} << 8) | at(2);
  if (bytes.size() < n + 5) return fail(Error(errLength));
  std::uint16_t stored = static_cast<std::uint16_t>((at(n + 3) << 8) | at(n + 4));
  if (Checksum(std::string_view(bytes).substr(0, n + 3)) != stored) return fail(Error(errChecksum));
  return Frame{format, bytes.substr(3, n)};
}

namespace {

Block blockFrom(double top, const std::vector<bool>& bits) {
  Block b;
  b.Top = top;
  auto frame = Unframe(bits);
  if (frame) {
    b.Format = frame->Format;
    b.Payload = std::move(frame->Payload);
  } else {
    b.Err = frame.error();
  }
  return b;
}

bool usableScale(double s) { return std::isfinite(s) && s > 0 && s < 1e6; }

}  // namespace

std::optional<Block> FindHeaderBlock(const Image& panel, double s) {
  if (!usableScale(s)) return std::nullopt;
  const double x0 = static_cast<double>(panel.width()) / s - kHeaderRightMargin - kHeaderColumns * kCellUnits;
  const std::int64_t y = nearest(5 * s);
  for (double f : {0.02, 0.5, 0.98}) {
    if (!white(panel, nearest((x0 + kHeaderColumns * kCellUnits * f) * s), y)) return std::nullopt;
  }
  return blockFrom(kHeaderTop, readBits(panel, kHeaderColumns, kHeaderRows, s, x0, kHeaderTop));
}

std::vector<Block> FindBlocks(const Image& panel, double s) {
  std::vector<Block> blocks;
  if (!usableScale(s)) return blocks;
  const std::int64_t above = nearest(21 * s);
  const std::int64_t second = nearest(s);
  // One block height, at least one row so that the search always moves on.
  const std::int64_t skip = std::max<std::int64_t>(1, nearest(kRowBlockRows * kCellUnits * s));
  std::int64_t probes[5];
  const double fractions[5] = {0.02, 0.25, 0.5, 0.75, 0.98};
  for (int i = 0; i < 5; ++i) {
    probes[i] = nearest((kRowBlockLeft + kRowBlockColumns * kCellUnits * fractions[i]) * s);
  }
  for (std::int64_t y = nearest(kSearchStart * s); y < panel.height();) {
    bool hit = !white(panel, above, y - 1);
    for (int i = 0; hit && i < 5; ++i) hit = white(panel, probes[i], y) && white(panel, probes[i], y + second);
    if (!hit) {
      ++y;
      continue;
    }
    double top = static_cast<double>(y) / s;
    blocks.push_back(blockFrom(top, readBits(panel, kRowBlockColumns, kRowBlockRows, s, kRowBlockLeft, top)));
    y += skip;
  }
  return blocks;
}

std::optional<Grid> GridFromBlocks(const std::vector<Block>& blocks, double p) {
  if (blocks.empty() || !usableScale(p)) return std::nullopt;
  const double first = blocks.front().Top, last = blocks.back().Top;
  double pitch = p;
  if (blocks.size() >= 2) {
    std::int64_t n = nearest((last - first) / p);
    if (n < 1) return std::nullopt;
    pitch = (last - first) / static_cast<double>(n);
  }
  if (std::abs(pitch - p) > 0.15 * p) return std::nullopt;
  const double origin = first - kRowBlockBelowTop;
  if (std::abs(origin - 40) > 30) return std::nullopt;
  return Grid{origin, pitch, true};
}

}  // namespace qc
