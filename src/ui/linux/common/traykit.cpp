#include "ui/linux/common/traykit.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "decode/image.h"
#include "decode/png.h"
#include "ui/linux/common/desktop.h"

namespace qc {

bool haveGraphicalSession() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

namespace {

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

constexpr std::string_view kPNGSignature("\x89PNG\r\n\x1a\n", 8);

// A bitmap entry of an icon file: a BITMAPINFOHEADER, then the colour rows bottom-up (BGRA for
// 32 bits), then the 1-bit transparency mask, also bottom-up, rows padded to 4 bytes.
Result<std::string> dibToPNG(std::string_view dib) {
  if (dib.size() < 40) return fail("icon: bitmap header is truncated");
  std::uint32_t headerSize = le32(dib, 0);
  auto width = static_cast<std::int32_t>(le32(dib, 4));
  auto doubledHeight = static_cast<std::int32_t>(le32(dib, 8));
  std::uint32_t bitCount = le16(dib, 14);
  std::uint32_t compression = le32(dib, 16);
  if (headerSize < 40 || headerSize > dib.size()) return fail("icon: bitmap header size is invalid");
  if (bitCount != 32)
    return fail("icon: only 32-bit images are supported, this one has " + std::to_string(bitCount));
  if (compression != 0) return fail("icon: compressed bitmaps are not supported");
  // The height counts the colour rows and the mask rows together.
  if (width <= 0 || width > 256 || doubledHeight <= 0 || doubledHeight % 2 != 0 || doubledHeight / 2 > 256)
    return fail("icon: bitmap size is invalid");
  std::int64_t w = width, h = doubledHeight / 2;
  std::size_t colourBytes = static_cast<std::size_t>(w * h * 4);
  std::size_t maskStride = static_cast<std::size_t>((w + 31) / 32 * 4);
  if (dib.size() - headerSize < colourBytes) return fail("icon: bitmap pixels are truncated");
  std::string_view colour = dib.substr(headerSize, colourBytes);
  std::string_view mask = dib.substr(headerSize + colourBytes);
  bool haveMask = mask.size() >= maskStride * static_cast<std::size_t>(h);

  Image img(w, h);
  bool anyAlpha = false;
  for (std::int64_t y = 0; y < h; ++y) {
    const char* src = colour.data() + static_cast<std::size_t>((h - 1 - y) * w * 4);
    std::uint8_t* dst = img.row(y);
    for (std::int64_t x = 0; x < w; ++x, src += 4, dst += 4) {
      dst[0] = static_cast<std::uint8_t>(src[2]);
      dst[1] = static_cast<std::uint8_t>(src[1]);
      dst[2] = static_cast<std::uint8_t>(src[0]);
      dst[3] = static_cast<std::uint8_t>(src[3]);
      anyAlpha = anyAlpha || dst[3] != 0;
    }
  }
  // Old writers leave the alpha bytes at zero and keep transparency in the mask alone.
  if (!anyAlpha) {
    for (std::int64_t y = 0; y < h; ++y) {
      std::uint8_t* dst = img.row(y);
      for (std::int64_t x = 0; x < w; ++x) {
        bool transparent = false;
        if (haveMask) {
          auto byte = static_cast<std::uint8_t>(
              mask[static_cast<std::size_t>(h - 1 - y) * maskStride + static_cast<std::size_t>(x / 8)]);
          transparent = (byte >> (7 - x % 8)) & 1;
        }
        dst[x * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return encodePNG(img);
}

}  // namespace

Result<std::string> icoToPNG(std::string_view ico) {
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) return fail("icon: not an icon file");
  std::size_t count = le16(ico, 4);
  if (count == 0) return fail("icon: the file holds no image");
  if (ico.size() < 6 + 16 * count) return fail("icon: the image directory is truncated");

  // The largest entry; a 0 in the width or height byte means 256.
  std::size_t best = 0;
  std::uint32_t bestArea = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t e = 6 + 16 * i;
    std::uint32_t w = static_cast<std::uint8_t>(ico[e]), h = static_cast<std::uint8_t>(ico[e + 1]);
    std::uint32_t area = (w == 0 ? 256 : w) * (h == 0 ? 256 : h);
    if (area > bestArea) best = i, bestArea = area;
  }
  std::size_t e = 6 + 16 * best;
  std::uint32_t size = le32(ico, e + 8);
  std::uint32_t offset = le32(ico, e + 12);
  if (size == 0 || offset > ico.size() || size > ico.size() - offset)
    return fail("icon: the image lies outside the file");
  std::string_view data = ico.substr(offset, size);

  if (data.starts_with(kPNGSignature)) {
    auto decoded = decodePNG(data);
    if (!decoded)
      return fail(
          Error::wrap("icon: the PNG image is unreadable: " + decoded.error().message(), decoded.error()));
    return std::string(data);
  }
  return dibToPNG(data);
}

std::unique_ptr<TrayKit> platformTrayKit() {
  // The desktop module is loaded only here, on the tray's road in a graphical session; runUI
  // says so in the log when it could not be.
  if (haveGraphicalSession() && openDesktopDisplay()) return (*desktopModule())->trayKit();
  return std::make_unique<HeadlessTrayKit>();
}

}  // namespace qc
