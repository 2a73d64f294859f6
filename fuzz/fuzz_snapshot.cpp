// Arbitrary words and blocks through the whole listing reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/codec.h"
#include "text/dump.h"
#include "text/snapshot.h"

namespace {

struct Cursor {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t u8() { return n ? (--n, *p++) : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
  std::string bytes(std::size_t k) {
    k = std::min(k, n);
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k, n -= k;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc;
  Cursor c{data, size};
  const double scale = 0.25 + c.u8() / 16.0;
  // Word boxes in pixels of the enlarged panel, spread over and beyond a 1280-unit panel.
  qc::VisionPage page;
  const int words = c.u8() % 64;
  for (int i = 0; i < words && c.n; ++i) {
    qc::Word w;
    w.Text = c.bytes(c.u8() % 24);
    w.SpaceAfter = (c.u8() & 1) != 0;
    w.Confidence = c.u8() / 255.0;
    double x = (c.u16() - 4000) * scale, y = (c.u16() - 4000) * scale, h = (c.u8() + 1) * scale;
    w.CX = (x + (x + h)) / 2, w.CY = (y + (y + h)) / 2, w.Height = h;
    // The reader keeps only words with text.
    if (!w.Text.empty()) page.Words.push_back(std::move(w));
  }
  std::vector<Block> blocks;
  const int count = c.u8() % 12;
  for (int i = 0; i < count && c.n; ++i) {
    Block b;
    b.Top = c.u16() / 16.0 - 100;
    b.Format = c.u8() % 4;
    b.Payload = c.bytes(c.u8());
    if (c.u8() == 7) b.Err = Error(errChecksum);
    blocks.push_back(std::move(b));
  }
  std::optional<Block> header;
  if (c.n) header = Block{4, kHeaderFormat, c.bytes(c.u8()), std::nullopt};
  Snapshot s = ParseSnapshot({page}, blocks, header, scale * 2);
  (void)writeJSON(snapshotJSON(s), 2);
  return 0;
}
