#include "app/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "base/files.h"
#include "build_config.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

class MapEnvironment final : public Environment {
 public:
  MapEnvironment(std::map<std::string, std::string> vars = {}) : vars_(std::move(vars)) {}
  std::optional<std::string> get(const std::string& key) const override {
    auto it = vars_.find(key);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& key, const std::string& value) override { vars_[key] = value; }
  const std::map<std::string, std::string>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
};

TEST(DotEnv, LinesThatSetAndLinesThatDoNot) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;
    const char* text;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"spaces around key and = and a quoted value", {}, "  OUTPUT_DIR =  \"out dir\"  \n", {{"OUTPUT_DIR", "out dir"}}},
      {"any mix of quotes on both ends", {}, "A=\"'x'\"\"\nB=''\n", {{"A", "x"}, {"B", ""}}},
      {"lower-case key, comment line, export word", {}, "key=1\n# A=1\nexport B=2\n", {}},
      {"a # after the value belongs to it", {}, "A=1 # note\n", {{"A", "1 # note"}}},
      {"carriage returns are removed", {}, "A=1\r\r\nB=2\r", {{"A", "1"}, {"B", "2"}}},
      {"first line for a key wins", {}, "A=first\nA=second\n", {{"A", "first"}}},
      {"the environment wins, even when empty", {{"OUTPUT_DIR", ""}}, "OUTPUT_DIR=elsewhere\n", {{"OUTPUT_DIR", ""}}},
      {"every matching key is set", {}, "SOME_OTHER_1=v\n", {{"SOME_OTHER_1", "v"}}},
      {"empty value", {}, "A=\n", {{"A", ""}}},
      {"no equals sign", {}, "A\n", {}},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.before);
    applyEnvText(c.text, env);
    EXPECT_EQ(env.vars(), c.after) << c.name;
  }
}

TEST(DotEnv, MissingFileIsIgnored) {
  testing::TempDir dir;
  MapEnvironment env;
  loadEnv(dir / ".env", env);
  EXPECT_TRUE(env.vars().empty());
  ASSERT_TRUE(writeFileAtomic(dir / ".env", "SAVE_RAW=1\n"));
  loadEnv(dir / ".env", env);
  EXPECT_EQ(env.get("SAVE_RAW"), "1");
}

TEST(Settings, EachReadingRule) {
  const ConfigInputs in{"/opt/qc", "/home/me", [] { return std::string("/found/Screenshots"); }};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Config want;
  } cases[] = {
      {"defaults", {}, {"/found/Screenshots", "/opt/qc/output", false, true, QC_DEFAULT_URL}},
      {"relative output under the application folder, screenshots under the working folder",
       {{"OUTPUT_DIR", "data/out"}, {"WOW_SCREENSHOTS_DIR", "shots"}},
       {"/home/me/shots", "/opt/qc/data/out", false, true, QC_DEFAULT_URL}},
      {"absolute folders as given", {{"OUTPUT_DIR", "/var/qc"}, {"WOW_SCREENSHOTS_DIR", "/games/ss"}},
       {"/games/ss", "/var/qc", false, true, QC_DEFAULT_URL}},
      {"output folder is not trimmed", {{"OUTPUT_DIR", " out"}}, {"/found/Screenshots", "/opt/qc/ out", false, true, QC_DEFAULT_URL}},
      {"SAVE_RAW only for exactly 1, DELETE_SNAPSHOTS off only for exactly 0",
       {{"SAVE_RAW", "1"}, {"DELETE_SNAPSHOTS", "0"}}, {"/found/Screenshots", "/opt/qc/output", true, false, QC_DEFAULT_URL}},
      {"the word true and the word false change nothing", {{"SAVE_RAW", "true"}, {"DELETE_SNAPSHOTS", "false"}},
       {"/found/Screenshots", "/opt/qc/output", false, true, QC_DEFAULT_URL}},
      {"0 with a trailing space leaves deletion on", {{"DELETE_SNAPSHOTS", "0 "}, {"SAVE_RAW", "1 "}},
       {"/found/Screenshots", "/opt/qc/output", false, true, QC_DEFAULT_URL}},
      {"URL trimmed and trailing slashes removed", {{"QUILLMAREN_URL", " https://q.example/api/// "}},
       {"/found/Screenshots", "/opt/qc/output", false, true, "https://q.example/api"}},
      {"URL of only slashes and spaces counts as absent", {{"QUILLMAREN_URL", " /// "}},
       {"/found/Screenshots", "/opt/qc/output", false, true, QC_DEFAULT_URL}},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.env);
    Config got = fillConfig(env, in);
    EXPECT_EQ(got.screenshotsDir, c.want.screenshotsDir) << c.name;
    EXPECT_EQ(got.outputDir, c.want.outputDir) << c.name;
    EXPECT_EQ(got.saveRaw, c.want.saveRaw) << c.name;
    EXPECT_EQ(got.deleteShots, c.want.deleteShots) << c.name;
    EXPECT_EQ(got.baseURL, c.want.baseURL) << c.name;
  }
}

}  // namespace
}  // namespace qc
