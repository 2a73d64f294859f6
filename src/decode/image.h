#pragma once
// An 8-bit RGBA image on one raw buffer, rows top to bottom, 4 bytes a pixel, no padding.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qc {

class Image {
 public:
  Image() = default;
  // The pixels are left uninitialised: callers fill every row. Memory that a failed decode never
  // reached is therefore never touched.
  Image(std::int64_t width, std::int64_t height)
      : width_(width),
        height_(height),
        pix_(new std::uint8_t[static_cast<std::size_t>(width * height * 4)]) {}

  Image(Image&&) = default;
  Image& operator=(Image&&) = default;

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
  std::size_t byteSize() const { return stride() * static_cast<std::size_t>(height_); }

  std::uint8_t* row(std::int64_t y) { return pix_.get() + static_cast<std::size_t>(y) * stride(); }
  const std::uint8_t* row(std::int64_t y) const {
    return pix_.get() + static_cast<std::size_t>(y) * stride();
  }
  std::uint8_t* data() { return pix_.get(); }
  const std::uint8_t* data() const { return pix_.get(); }

  // Keeps the first `height` rows (at most the current height). The memory stays taken; rows of a
  // buffer that were never written are never touched, so they cost no memory in practice.
  void keepRows(std::int64_t height) {
    if (height < height_) height_ = height;
  }

  void set(std::int64_t x, std::int64_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
           std::uint8_t a = 255) {
    std::uint8_t* p = row(y) + x * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  }

 private:
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  std::unique_ptr<std::uint8_t[]> pix_;
};

}  // namespace qc
