#include "app/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "app/folders.h"
#include "base/files.h"
#include "base/paths.h"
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

TEST(DotEnv, RememberedSettingReplacesItsLine) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  } cases[] = {
      {"empty file", "", "WOW_SCREENSHOTS_DIR=/new\n"},
      {"appended after a last line without a break", "SAVE_RAW=1", "SAVE_RAW=1\nWOW_SCREENSHOTS_DIR=/new\n"},
      {"replaced in place, the other lines kept in order", "A=1\n WOW_SCREENSHOTS_DIR = \"/old\"\nB=2\n",
       "A=1\nWOW_SCREENSHOTS_DIR=/new\nB=2\n"},
      {"later lines for the key dropped", "WOW_SCREENSHOTS_DIR=/a\nX=1\nWOW_SCREENSHOTS_DIR=/b\n",
       "WOW_SCREENSHOTS_DIR=/new\nX=1\n"},
      {"line endings and a missing final break kept", "A=1\r\nWOW_SCREENSHOTS_DIR=/old\r\nB=2",
       "A=1\r\nWOW_SCREENSHOTS_DIR=/new\r\nB=2"},
      {"comments, other keys and a longer key left alone",
       "# WOW_SCREENSHOTS_DIR=/c\nexport WOW_SCREENSHOTS_DIR=/e\nWOW_SCREENSHOTS_DIR_X=1\n",
       "# WOW_SCREENSHOTS_DIR=/c\nexport "
       "WOW_SCREENSHOTS_DIR=/e\nWOW_SCREENSHOTS_DIR_X=1\nWOW_SCREENSHOTS_DIR=/new\n"},
  };
  for (const auto& c : cases) {
    const std::string written = withEnvSetting(c.before, "WOW_SCREENSHOTS_DIR", "/new");
    EXPECT_EQ(written, c.after) << c.name;
    MapEnvironment env;
    applyEnvText(written, env);
    EXPECT_EQ(env.get("WOW_SCREENSHOTS_DIR"), "/new") << c.name << ": the loader reads the new value";
  }

  testing::TempDir dir;
  ASSERT_TRUE(rememberEnvSetting(dir / ".env", "WOW_SCREENSHOTS_DIR", "/x")) << "a missing file is made";
  ASSERT_TRUE(rememberEnvSetting(dir / ".env", "WOW_SCREENSHOTS_DIR", "/y"));
  EXPECT_EQ(*readFile(dir / ".env", 100), "WOW_SCREENSHOTS_DIR=/y\n");
  // A file too large to be a settings file is not overwritten with a cut copy of itself.
  const std::string big(2 << 20, 'x');
  ASSERT_TRUE(writeFileAtomic(dir / "big.env", big));
  EXPECT_FALSE(rememberEnvSetting(dir / "big.env", "A", "1"));
  EXPECT_EQ(readFile(dir / "big.env", 4 << 20)->size(), big.size());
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
  // Absolute folders as this system writes them (a drive first on Windows), joined to relative
  // ones by its own separator. The application folder has a Korean name.
  const std::string root = std::filesystem::path("/x").is_absolute() ? "" : "C:";
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::string app = root + "/opt/퀼마렌", cwd = root + "/home/me", found = root + "/found/Screenshots";
  const ConfigInputs in{pathFromUTF8(app), pathFromUTF8(cwd), [&] { return found; }};
  const std::string output = app + sep + "output";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Config want;
  } cases[] = {
      {"defaults", {}, {found, output, false, true, QC_DEFAULT_URL}},
      {"relative output under the application folder, screenshots under the working folder",
       {{"OUTPUT_DIR", "data/out"}, {"WOW_SCREENSHOTS_DIR", "shots"}},
       {cwd + sep + "shots", app + sep + "data/out", false, true, QC_DEFAULT_URL}},
      {"Korean relative folders",
       {{"OUTPUT_DIR", "출력"}, {"WOW_SCREENSHOTS_DIR", "스크린샷"}},
       {cwd + sep + "스크린샷", app + sep + "출력", false, true, QC_DEFAULT_URL}},
      {"absolute folders as given",
       {{"OUTPUT_DIR", root + "/var/qc"}, {"WOW_SCREENSHOTS_DIR", root + "/게임/ss"}},
       {root + "/게임/ss", root + "/var/qc", false, true, QC_DEFAULT_URL}},
      {"output folder is not trimmed",
       {{"OUTPUT_DIR", " out"}},
       {found, app + sep + " out", false, true, QC_DEFAULT_URL}},
      {"SAVE_RAW only for exactly 1, DELETE_SNAPSHOTS off only for exactly 0",
       {{"SAVE_RAW", "1"}, {"DELETE_SNAPSHOTS", "0"}},
       {found, output, true, false, QC_DEFAULT_URL}},
      {"the word true and the word false change nothing",
       {{"SAVE_RAW", "true"}, {"DELETE_SNAPSHOTS", "false"}},
       {found, output, false, true, QC_DEFAULT_URL}},
      {"0 with a trailing space leaves deletion on",
       {{"DELETE_SNAPSHOTS", "0 "}, {"SAVE_RAW", "1 "}},
       {found, output, false, true, QC_DEFAULT_URL}},
      {"URL trimmed and trailing slashes removed",
       {{"QUILLMAREN_URL", " https://q.example/api/// "}},
       {found, output, false, true, "https://q.example/api"}},
      {"URL of only slashes and spaces counts as absent",
       {{"QUILLMAREN_URL", " /// "}},
       {found, output, false, true, QC_DEFAULT_URL}},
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

  // Bytes that are not UTF-8 (a hand-edited .env) still give a folder, on every system.
  MapEnvironment bad({{"OUTPUT_DIR", "out\xff"}, {"WOW_SCREENSHOTS_DIR", "\xfe"}});
  Config got = fillConfig(bad, in);
  EXPECT_TRUE(got.outputDir.starts_with(app + sep + "out")) << got.outputDir;
  EXPECT_TRUE(got.screenshotsDir.starts_with(cwd + sep)) << got.screenshotsDir;
}

TEST(Folders, WritableExecutableFolderOrTheUsersFolders) {
  const std::string root = std::filesystem::path("/x").is_absolute() ? "" : "C:";
  const auto p = [&](const std::string& text) { return pathFromUTF8(text.empty() ? "" : root + text); };
  const std::filesystem::path app = p("/opt/퀼마렌");
  struct Case {
    const char* name;
    bool writable;
    std::map<std::string, std::string> env;
    std::string home;
    std::filesystem::path output;                 // the default output folder
    std::vector<std::filesystem::path> envFiles;  // read in this order
    std::filesystem::path envDir;                 // where a picked folder is remembered
  } cases[] = {
      {"writable: beside the executable, whatever the variables say",
       true,
       {{"XDG_DATA_HOME", root + "/d"}, {"XDG_CONFIG_HOME", root + "/c"}},
       root + "/home/me",
       app / "output",
       {app / ".env"},
       app},
      {"not writable, variables set",
       false,
       {{"XDG_DATA_HOME", root + "/d"}, {"XDG_CONFIG_HOME", root + "/c"}},
       root + "/home/me",
       p("/d") / "quillmaren-companion" / "output",
       {app / ".env", p("/c") / "quillmaren-companion" / ".env"},
       p("/c") / "quillmaren-companion"},
      {"not writable, variables unset: under the home folder",
       false,
       {},
       root + "/home/me",
       p("/home/me") / ".local/share" / "quillmaren-companion" / "output",
       {app / ".env", p("/home/me") / ".config" / "quillmaren-companion" / ".env"},
       p("/home/me") / ".config" / "quillmaren-companion"},
      {"not writable, variables empty or relative count as unset",
       false,
       {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "relative/c"}},
       root + "/home/me",
       p("/home/me") / ".local/share" / "quillmaren-companion" / "output",
       {app / ".env", p("/home/me") / ".config" / "quillmaren-companion" / ".env"},
       p("/home/me") / ".config" / "quillmaren-companion"},
      {"not writable, no variables and no home: beside the executable (creating it fails, exit 1)",
       false,
       {},
       "",
       app / "output",
       {app / ".env"},
       app},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.env);
    const AppFolders got = appFolders(app, c.writable, xdgFolders(env, c.home));
    const Config config = fillConfig(env, ConfigInputs{got.base, {}, [] { return std::string(); }});
    EXPECT_EQ(config.outputDir, pathText(c.output)) << c.name;
    EXPECT_EQ(got.envFiles, c.envFiles) << c.name;
    EXPECT_EQ(got.envDir, c.envDir) << c.name;
  }
}

}  // namespace
}  // namespace qc
