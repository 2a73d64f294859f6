#include "text/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "text/fields.h"

namespace qc {

namespace {

// Row numbers sit in a strip at the left edge, below the header.
constexpr double kMarkStripRight = 60;
constexpr double kMarkStripTop = 40;
// A row number's centre lies this far below its row's top.
constexpr double kMarkBelowRowTop = 16;
// No panel holds more rows than this; deeper points are not real words.
constexpr double kMaxSlots = 100000;

bool allDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// For each candidate that is a lone "#": the first candidate in input order that is all digits,
// whose CY differs from the "#"'s by less than 5 and whose CX is greater by less than 24; -1 when
// none is. Found for all at once in O(n log n): the "#"s are visited by CX, the digit words whose
// CX lies in the open window (x, x + 24) are kept in a tree over their CY order that gives the
// smallest input position in a CY range. The tests are the same floating-point comparisons as a
// pairwise search would make, so the pairs are the same.
std::vector<int> partnersOf(const std::vector<const Word*>& candidates) {
  std::vector<int> partner(candidates.size(), -1);
  std::vector<int> digits, hashes;  // positions among the candidates
  for (int i = 0; i < static_cast<int>(candidates.size()); ++i) {
    const Word* w = candidates[i];
    // A word off the finite plane never pairs: every distance to it is infinite or undefined.
    if (!std::isfinite(w->CX) || !std::isfinite(w->CY)) continue;
    if (allDigits(w->Text)) digits.push_back(i);
    if (w->Text == "#") hashes.push_back(i);
  }
  if (digits.empty() || hashes.empty()) return partner;
  auto cx = [&](int i) { return candidates[i]->CX; };
  auto cy = [&](int i) { return candidates[i]->CY; };

  // Leaves: the digit words in CY order; leaf of each word.
  std::vector<int> byY = digits;
  std::ranges::sort(byY, [&](int a, int b) { return cy(a) != cy(b) ? cy(a) < cy(b) : a < b; });
  const std::size_t n = byY.size();
  std::vector<std::size_t> leafOf(candidates.size());
  for (std::size_t k = 0; k < n; ++k) leafOf[byY[k]] = k;
  constexpr int kNone = std::numeric_limits<int>::max();
  std::vector<int> tree(2 * n, kNone);  // minimum input position below each node
  auto set = [&](std::size_t leaf, int value) {
    std::size_t at = leaf + n;
    for (tree[at] = value; at > 1; at /= 2) tree[at / 2] = std::min(tree[at], tree[at ^ 1]);
  };
  auto minIn = [&](std::size_t lo, std::size_t hi) {  // [lo, hi)
    int best = kNone;
    for (lo += n, hi += n; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) best = std::min(best, tree[lo++]);
      if (hi & 1) best = std::min(best, tree[--hi]);
    }
    return best;
  };

  std::vector<int> byX = digits;
  std::ranges::sort(byX, [&](int a, int b) { return cx(a) < cx(b); });
  std::vector<int> queries = hashes;
  std::ranges::sort(queries, [&](int a, int b) { return cx(a) < cx(b); });
  std::size_t added = 0, removed = 0;
  for (int q : queries) {
    const double x = cx(q), y = cy(q);
    // d.CX - x < 24 holds for a prefix of byX, growing as x grows; d.CX > x fails for a prefix.
    for (; added < n && cx(byX[added]) - x < 24; ++added) set(leafOf[byX[added]], byX[added]);
    for (; removed < added && !(cx(byX[removed]) > x); ++removed) set(leafOf[byX[removed]], kNone);
    // |d.CY - y| < 5 holds on a run of the CY order.
    auto first = std::ranges::partition_point(byY, [&](int d) { return !(cy(d) - y > -5); });
    auto last = std::ranges::partition_point(byY, [&](int d) { return cy(d) - y < 5; });
    if (first >= last) continue;
    int best =
        minIn(static_cast<std::size_t>(first - byY.begin()), static_cast<std::size_t>(last - byY.begin()));
    if (best != kNone) partner[q] = best;
  }
  return partner;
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
  const std::vector<int> partner = partnersOf(candidates);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& text = candidates[i]->Text;
    std::string_view digits;
    if (text.size() > 1 && text[0] == '#' && allDigits(std::string_view(text).substr(1))) {
      digits = std::string_view(text).substr(1);  // "#n" in one word
    } else if (partner[i] >= 0) {
      digits = candidates[partner[i]]->Text;  // "#" and its number read as two words side by side
    }
    if (auto n = readDecimal(digits)) marks.push_back({static_cast<double>(*n), candidates[i]->CY});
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
