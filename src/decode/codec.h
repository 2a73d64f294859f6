#pragma once
// The addon's pixel data: blocks of black and white cells in the cropped panel, their bits and
// bytes, the frame around each payload, and the row grid implied by the blocks' positions.
//
// Positions are in layout units; a position p is the crop pixel nearest(p × scale).

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "decode/image.h"

namespace qc {

// The three ways a frame fails; each error's whole text is the word.
inline constexpr ErrorId errFormat{"format"};
inline constexpr ErrorId errLength{"length"};
inline constexpr ErrorId errChecksum{"checksum"};

inline constexpr std::uint8_t kHeaderFormat = 16;

// Block geometry in layout units: cells are 3 × 3; row 0 of every block is a white start bar.
inline constexpr double kCellUnits = 3;
inline constexpr int kRowBlockColumns = 92, kRowBlockRows = 30;
inline constexpr int kHeaderColumns = 110, kHeaderRows = 11;
inline constexpr double kRowBlockLeft = 20;     // x0 of every row data block
inline constexpr double kRowBlockBelowTop = 28;  // a row block's top lies this far below its row's top
inline constexpr double kHeaderTop = 4;
inline constexpr double kHeaderRightMargin = 48;  // header's right edge to the panel's right edge
inline constexpr double kSearchStart = 40;        // first pixel row (in units) where a row block may start
inline constexpr int kMaxRowPayload = (kRowBlockColumns * (kRowBlockRows - 1) / 8) - 5;  // 328
inline constexpr int kMaxHeaderPayload = (kHeaderColumns * (kHeaderRows - 1) / 8) - 5;   // 132

// v rounded to the nearest integer, halves away from zero.
inline std::int64_t nearest(double v) { return std::llround(v); }

struct Block {
  double Top = 0;                // layout units from the panel's top edge
  std::uint8_t Format = 0;       // 0 when the frame failed
  std::string Payload;           // empty when the frame failed
  std::optional<Error> Err;      // "format", "length" or "checksum"; none when good
};

struct Grid {
  double Origin = 0;  // top of listing row 1, from the panel's top edge
  double Pitch = 0;   // distance from one row's top to the next
  bool Measured = false;
  bool operator==(const Grid&) const = default;
};

// Inside the image and red + green + blue above 384.
bool white(const Image& img, std::int64_t x, std::int64_t y);

// Samples the centres of data rows 1 … rows − 1 of a block, columns 0 … columns − 1, in reading
// order: columns × (rows − 1) bits, 1 for white.
std::vector<bool> readBits(const Image& img, int columns, int rows, double scale, double x0, double y0);

// Fletcher-16 modulo 255: sum2 × 256 + sum1.
std::uint16_t Checksum(std::string_view bytes);

struct Frame {
  std::uint8_t Format = 0;
  std::string Payload;
};

// Packs the bits into whole bytes (first bit most significant) and checks the frame:
// format byte (1, 2, 3 or 16), big-endian payload length N, payload, checksum of bytes 0 … N + 2.
// Fails with errFormat, errLength or errChecksum; bytes after the checksum are ignored.
Result<Frame> Unframe(const std::vector<bool>& bits);

// The header block near the panel's top right corner, when its start bar is there.
std::optional<Block> FindHeaderBlock(const Image& panel, double scale);

// Every row data block down the panel's left side, top to bottom.
std::vector<Block> FindBlocks(const Image& panel, double scale);

// The row grid implied by the row blocks' tops and the nominal pitch; none when implausible.
std::optional<Grid> GridFromBlocks(const std::vector<Block>& blocks, double nominalPitch);

}  // namespace qc
