#pragma once
// The panel's row geometry: pitch and bottom line by addon layout version, the row grid fitted
// from the OCR'd row numbers ("#n"), and the row and column of any point. Layout units throughout.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "decode/codec.h"
#include "text/ocr.h"

namespace qc {

struct Geometry {
  double P = 136;  // nominal row pitch
  double B = 112;  // distance from a row's top to its bottom line
};

// True when `version` is `entry` or begins with `entry` followed by ".".
bool versionIn(std::string_view version, std::string_view entry);

// 124/90 for layouts 0.4, 0.5 and 0.6; 136/112 for any other version and for none.
Geometry geometryFor(std::string_view version);

// The grid when nothing better is known: first row 40 units down, the nominal pitch.
inline Grid defaultGrid(double P) { return Grid{40, P, false}; }

// Fits origin and pitch to the "#n" marks at the panel's left edge by least squares, given the
// page's first row number. The default grid when there are fewer than two marks, no first row
// number, or the fit is implausible.
Grid MeasureGrid(const std::vector<Word>& words, std::optional<std::int64_t> firstRow, double P);

struct Cell {
  bool skip = false;             // above the first row
  std::int64_t slot = 0;         // 1 for the page's first row
  std::string_view column;       // "meta", "name", "comment", "leader", "listed", "roles" or "label"
  bool operator==(const Cell&) const = default;
};

// The row and column of a point. Points above the grid's origin are skipped, and so are points
// whose position is not a finite number or lies absurdly far below the panel.
Cell CellAt(double cx, double cy, const Grid& grid, const Geometry& geo);

}  // namespace qc
