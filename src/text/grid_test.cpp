#include "text/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qc {
namespace {

Word at(std::string text, double cx, double cy) { return Word{std::move(text), false, cx, cy, 10, std::nullopt}; }

TEST(Grid, GeometryByVersion) {
  struct Case {
    const char* version;
    double P, B;
  } cases[] = {{"0.4", 124, 90},   {"0.5.2", 124, 90}, {"0.6.3", 124, 90}, {"0.50", 136, 112},
               {"0.7.1", 136, 112}, {"0.7", 136, 112}, {"0.10.1", 136, 112}, {"", 136, 112}};
  for (const auto& c : cases) {
    Geometry g = geometryFor(c.version);
    EXPECT_EQ(g.P, c.P) << c.version;
    EXPECT_EQ(g.B, c.B) << c.version;
  }
}

TEST(Grid, MeasuredFromRowNumbers) {
  const Grid def{40, 124, false};
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::optional<std::int64_t> first;
    Grid want;
  } cases[] = {
      {"two marks", {at("#11", 20, 56), at("#12", 20, 180)}, 11, {40, 124, true}},
      {"no first row number", {at("#11", 20, 56), at("#12", 20, 180)}, std::nullopt, def},
      {"a single mark", {at("#11", 20, 56)}, 11, def},
      {"both marks the same number", {at("#11", 20, 56), at("#11", 20, 180)}, 11, def},
      {"150 apart is too far from 124", {at("#1", 20, 56), at("#2", 20, 206)}, 1, def},
      {"140 apart is accepted", {at("#1", 20, 56), at("#2", 20, 196)}, 1, {40, 140, true}},
      {"origin 70 accepted", {at("#1", 20, 86), at("#2", 20, 210)}, 1, {70, 124, true}},
      {"origin 10 accepted", {at("#2", 20, 150), at("#3", 20, 274)}, 1, {10, 124, true}},
      {"origin 70.5 refused", {at("#1", 20, 86.5), at("#2", 20, 210.5)}, 1, def},
      {"origin 9.5 refused", {at("#2", 20, 149.5), at("#3", 20, 273.5)}, 1, def},
      {"split # and number", {at("#", 20, 56), at("7", 30, 58), at("#8", 20, 180)}, 7, {40, 124, true}},
      {"number 25 away", {at("#", 20, 56), at("7", 45, 56), at("#8", 20, 180)}, 7, def},
      {"number 6 lower", {at("#", 20, 56), at("7", 30, 62), at("#8", 20, 180)}, 7, def},
      {"number to the left", {at("#", 20, 56), at("7", 10, 56), at("#8", 20, 180)}, 7, def},
      {"a digit word alone is no mark", {at("7", 20, 56), at("#8", 20, 180)}, 7, def},
      {"leading zero", {at("#07", 20, 56), at("#8", 20, 180)}, 7, {40, 124, true}},
      {"#7a is no mark", {at("#7a", 20, 56), at("#8", 20, 180)}, 7, def},
      {"30 digits are no mark", {at("#" + std::string(30, '9'), 20, 56), at("#8", 20, 180)}, 7, def},
      {"CX 71.99 counts", {at("#11", 71.99, 56), at("#12", 20, 180)}, 11, {40, 124, true}},
      {"CX 72 does not", {at("#11", 72, 56), at("#12", 20, 180)}, 11, def},
      {"CY 40 does not", {at("#10", 20, 40), at("#11", 20, 56), at("#12", 20, 180)}, 11, {40, 124, true}},
  };
  for (const auto& c : cases) {
    Grid g = MeasureGrid(c.words, c.first, 124);
    EXPECT_EQ(g.Measured, c.want.Measured) << c.name;
    EXPECT_NEAR(g.Origin, c.want.Origin, 1e-9) << c.name;
    EXPECT_NEAR(g.Pitch, c.want.Pitch, 1e-9) << c.name;
  }
}

// The "#" and digit pairing, done pairwise as a reader would write it first.
std::vector<int> pairsByHand(const std::vector<Word>& ws) {
  auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  std::vector<int> out;
  for (const Word& w : ws) {
    int found = -1;
    if (w.Text == "#") {
      for (std::size_t j = 0; j < ws.size(); ++j) {
        const Word& d = ws[j];
        if (digits(d.Text) && std::abs(d.CY - w.CY) < 5 && d.CX > w.CX && d.CX - w.CX < 24) {
          found = std::stoi(d.Text);
          break;
        }
      }
    }
    out.push_back(found);
  }
  return out;
}

TEST(Grid, SplitMarksPairLikeAPairwiseSearch) {
  // Crowded strips of "#" and digit words on a coarse lattice (many ties at the bounds): each
  // "#" with exactly one row below it reveals which digit word it took.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Word> ws;
    const int n = 2 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      double cx = static_cast<double>(rng() % 60) * 0.5, cy = 50 + static_cast<double>(rng() % 24) * 0.5;
      ws.push_back(at(rng() % 3 == 0 ? "#" : std::to_string(rng() % 1000), cx, cy));
    }
    const std::vector<int> want = pairsByHand(ws);
    for (std::size_t i = 0; i < ws.size(); ++i) {
      if (ws[i].Text != "#") continue;
      // Only this "#" may make a mark, beside a mark "#1000" placed so that the grid is measured
      // with pitch 124 exactly when the "#" took a number equal to the pairwise search's.
      std::vector<Word> probe = ws;
      for (std::size_t j = 0; j < probe.size(); ++j)
        if (j != i && probe[j].Text == "#") probe[j].Text = "x";
      const int v = want[i];
      probe.push_back(at("#1000", 20, ws[i].CY + 124.0 * (1000 - std::max(v, 0))));
      Grid g = MeasureGrid(probe, std::max(v, 0), 124);
      EXPECT_EQ(g.Measured, v >= 0) << round << " " << i;
      if (v >= 0) {
        EXPECT_NEAR(g.Pitch, 124, 1e-9) << round << " " << i;
        EXPECT_NEAR(g.Origin, ws[i].CY - 16, 1e-6) << round << " " << i;
      }
    }
  }

  // Twenty thousand "#" words and as many digit words: the pairing is not quadratic.
  std::vector<Word> many;
  for (int i = 0; i < 20000; ++i) {
    many.push_back(at("#", 10 + (i % 7), 56 + (i % 5)));
    many.push_back(at(std::to_string(i % 2 ? 11 : 12), 20 + (i % 11), 56 + (i % 3)));
  }
  many.push_back(at("#12", 20, 180));
  EXPECT_FALSE(MeasureGrid(many, 11, 124).Measured);
}

TEST(Grid, CellsByDepthAndColumn) {
  const Grid g{40, 124, true};
  const Geometry old{124, 90}, now{136, 112};
  struct Case {
    double cx, cy;
    Grid grid;
    Geometry geo;
    Cell want;
  } cases[] = {
      {500, 40, g, old, {false, 1, "name"}},
      {500, 39.9, g, old, {true, 0, ""}},
      {500, 164, g, old, {false, 2, "name"}},
      {500, 40 + 37.9, g, old, {false, 1, "name"}},
      {500, 40 + 38, g, old, {false, 1, "comment"}},
      {500, 40 + 85.9, g, old, {false, 1, "comment"}},
      {500, 40 + 86, g, old, {false, 1, "leader"}},
      {500, 40 + 107.9, {40, 136, false}, now, {false, 1, "comment"}},
      {500, 40 + 108, {40, 136, false}, now, {false, 1, "leader"}},
      {500, 40 + 65, {40, 130, true}, old, {false, 1, "comment"}},  // depth 62 on the nominal pitch
      {303.9, 40 + 100, g, old, {false, 1, "meta"}},
      {303.9, 40 + 5, g, old, {false, 1, "meta"}},
      {320, 40 + 100, g, old, {false, 1, "label"}},
      {700, 40 + 100, g, old, {false, 1, "label"}},
      {800, 40 + 100, g, old, {false, 1, "listed"}},
      {958, 40 + 100, g, old, {false, 1, "roles"}},
      {500, 1e300, g, old, {true, 0, ""}},
      {500, std::nan(""), g, old, {true, 0, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(CellAt(c.cx, c.cy, c.grid, c.geo), c.want) << c.cx << "," << c.cy;
}

}  // namespace
}  // namespace qc
