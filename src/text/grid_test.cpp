#include "text/grid.h"

#include <gtest/gtest.h>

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
