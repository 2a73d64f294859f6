#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qc {
namespace {

using ::testing::ElementsAreArray;

TEST(CommandLine, OneRoadFromAnyOrderOfArguments) {
  struct Case {
    std::vector<std::string> args;
    Road road;
    bool scan = false, background = false;
    std::vector<std::string> files = {};
  };
  const Case cases[] = {
      {{}, Road::tray},
      {{"--scan", "--background"}, Road::tray, true, true},
      {{"--unknown", "--Scan"}, Road::tray},
      {{"a.png", "--scan", "폴더/b.png"}, Road::files, true, false, {"a.png", "폴더/b.png"}},
      {{"-x"}, Road::files, false, false, {"-x"}},
      // Sending the outbox wins over named files wherever it stands.
      {{"a.png", "--upload"}, Road::upload},
      {{"--upload", "a.png", "--scan"}, Road::upload},
      // The tray's own start of the window process.
      {{"--window"}, Road::window},
      {{"--window", "--upload", "a.png"}, Road::window},
      // Help wins over everything, wherever it stands.
      {{"a.png", "--upload", "-h"}, Road::help},
      {{"--background", "--help"}, Road::help},
      {{"--window", "-h"}, Road::help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine cmd = parseCommandLine(c.args);
    EXPECT_EQ(cmd.road, c.road);
    if (c.road != Road::tray && c.road != Road::files) continue;
    EXPECT_EQ(cmd.scan, c.scan);
    EXPECT_EQ(cmd.background, c.background);
    EXPECT_THAT(cmd.files, ElementsAreArray(c.files));
  }
}

}  // namespace
}  // namespace qc
