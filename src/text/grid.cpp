#include "text/grid.h"

#include "text/fields.h"

#include <re2/re2.h>

#include <cmath>
#include <string>

namespace qc {

namespace {

// Row numbers sit in a strip at the left edge, below the header.
constexpr double kMarkStripRight = 60;
constexpr double kMarkStripTop = 40;
// A row number's centre lies this far below its row's top.
constexpr double kMarkBelowRowTop = 16;
// No panel holds more rows than this; deeper points are not real words.
constexpr double kMaxSlots = 100000;

const RE2& markPattern() {
  static const RE2 re(R"(^#(\d+)$)");
  return re;
}
const RE2& digitsPattern() {
  static const RE2 re(R"(^\d+$)");
  return re;
}

}  // namespace

bool versionIn(std::string_view version, std::string_view entry) {
  return version == entry || (version.size() > entry.size() && version.starts_with(entry) && version[entry.size()] == '.');
}

Geometry geometryFor(std::string_view version) {
  for (std::string_view old : {"0.4", "0.5", "0.6"}) {
    if (versionIn(version, old)) return Geometry{124, 90};
  }
  return Geometry{136, 112};
}

Grid MeasureGrid(const std::vector<Word>& words, std::optional<std::int64_t> firstRow, double P) {
  std::vector<const Word*> candidates;
  for (const Word& w : words) {
    if (w.CX - 12 < kMarkStripRight && w.CY > kMarkStripTop) candidates.push_back(&w);
  }
  struct Mark {
    double n, cy;
  };
  std::vector<Mark> marks;
  for (const Word* w : candidates) {
    std::string digits;
    if (RE2::FullMatch(w->Text, markPattern(), &digits)) {
      // "#n" in one word
    } else if (w->Text == "#") {
      // "#" and its number read as two words side by side
      for (const Word* d : candidates) {
        if (RE2::FullMatch(d->Text, digitsPattern()) && std::abs(d->CY - w->CY) < 5 && d->CX > w->CX &&
            d->CX - w->CX < 24) {
          digits = d->Text;
          break;
        }
      }
    }
    if (auto n = readDecimal(digits)) marks.push_back({static_cast<double>(*n), w->CY});
  }
  if (marks.size() < 2 || !firstRow) return defaultGrid(P);

  double kMean = 0, yMean = 0;
  for (const Mark& m : marks) kMean += m.n - static_cast<double>(*firstRow), yMean += m.cy;
  kMean /= static_cast<double>(marks.size());
  yMean /= static_cast<double>(marks.size());
  double sxx = 0, sxy = 0;
  for (const Mark& m : marks) {
    double dk = m.n - static_cast<double>(*firstRow) - kMean;
    sxx += dk * dk;
    sxy += dk * (m.cy - yMean);
  }
  if (sxx == 0) return defaultGrid(P);
  const double pitch = sxy / sxx;
  if (!(std::abs(pitch - P) <= 0.15 * P)) return defaultGrid(P);
  const double origin = yMean - kMean * pitch - kMarkBelowRowTop;
  if (!(std::abs(origin - 40) <= 30)) return defaultGrid(P);
  return Grid{origin, pitch, true};
}

Cell CellAt(double cx, double cy, const Grid& g, const Geometry& geo) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !(g.Pitch > 0) || cy < g.Origin) return Cell{true, 0, {}};
  const double k = std::floor((cy - g.Origin) / g.Pitch);
  if (k >= kMaxSlots) return Cell{true, 0, {}};
  const double x = cx - 12;
  const double y = geo.P * (cy - g.Origin - k * g.Pitch) / g.Pitch;
  std::string_view column;
  if (x < 292) {
    column = "meta";
  } else if (y < 38) {
    column = "name";
  } else if (y < geo.B - 4) {
    column = "comment";
  } else if (x < 334) {
    column = "label";
  } else if (x < 676) {
    column = "leader";
  } else if (x < 712) {
    column = "label";
  } else if (x < 946) {
    column = "listed";
  } else {
    column = "roles";
  }
  return Cell{false, static_cast<std::int64_t>(k) + 1, column};
}

}  // namespace qc
