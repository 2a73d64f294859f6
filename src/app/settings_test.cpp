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
      {"a byte order mark before the first key", {}, "\xEF\xBB\xBFSAVE_RAW=1\n", {{"SAVE_RAW", "1"}}},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.before);
    applyEnvText(c.text, env);
    EXPECT_EQ(env.vars(), c.after) << c.name;
  }

  // An over-long line, one that sets and one that does not, costs only itself.
  for (const std::string& longLine : {"LONG=" + std::string(900000, 'x'), "# " + std::string(900000, ' ')}) {
    MapEnvironment env;
    applyEnvText("A=1\n" + longLine + "\nB=2\n", env);
    EXPECT_EQ(env.get("A"), "1");
    EXPECT_EQ(env.get("B"), "2") << "the line after it is read";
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
      {"the first line after a byte order mark", "\xEF\xBB\xBFWOW_SCREENSHOTS_DIR=/old\nA=1\n",
       "\xEF\xBB\xBFWOW_SCREENSHOTS_DIR=/new\nA=1\n"},
      {"a byte order mark alone", "\xEF\xBB\xBF", "\xEF\xBB\xBFWOW_SCREENSHOTS_DIR=/new\n"},
      {"comments, other keys and a longer key left alone",
       "# WOW_SCREENSHOTS_DIR=/c\nexport WOW_SCREENSHOTS_DIR=/e\nWOW_SCREENSHOTS_DIR_X=1\n",
       "# WOW_SCREENSHOTS_DIR=/c\nexport "
       "WOW_SCREENSHOTS_DIR=/e\nWOW_SCREENSHOTS_DIR_X=1\nWOW_SCREENSHOTS_DIR=/new\n"},
  };
  for (const auto& c : cases) {
    const std::string written = withEnvSetting(c.before, "WOW_SCREENSHOTS_DIR", "/new").value_or("failed");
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

// A remembered value is read back as it was given, or not written at all.
TEST(DotEnv, RememberedValuesReadBackUnchanged) {
  struct Case {
    const char* value;
    const char* line;  // as written; empty when the value is refused
  } cases[] = {
      {"/home/me/Screenshots", "A=/home/me/Screenshots\n"},
      {"/games/ Screenshots ", "A=\"/games/ Screenshots \"\n"},
      {" lead", "A=\" lead\"\n"},
      {"\ttabs\t", "A=\"\ttabs\t\"\n"},
      {"/it's/\"here\"/x", "A=/it's/\"here\"/x\n"},
      {"/trailing quote then space' ", "A=\"/trailing quote then space' \"\n"},
      {"/스크린샷 # not a comment", "A=/스크린샷 # not a comment\n"},
      {"", "A=\n"},
      {"'/quoted'", ""},
      {"/ends with \"", ""},
      {"/two\nlines", ""},
      {"/cr\r", ""},
      {"/not utf-8 \xff", ""},
  };
  for (const auto& c : cases) {
    auto written = withEnvSetting("", "A", c.value);
    if (std::string_view(c.line).empty()) {
      EXPECT_FALSE(written) << c.value;
      continue;
    }
    ASSERT_TRUE(written) << c.value;
    EXPECT_EQ(*written, c.line) << c.value;
    MapEnvironment env;
    applyEnvText(*written, env);
    EXPECT_EQ(env.get("A"), c.value);
  }

  // Refused: the file is left as it was.
  testing::TempDir dir;
  ASSERT_TRUE(writeFileAtomic(dir / ".env", "A=1\n"));
  EXPECT_FALSE(rememberEnvSetting(dir / ".env", "A", "'x'"));
  EXPECT_EQ(readFile(dir / ".env", 100).value_or(""), "A=1\n");
}

// A .env kept elsewhere behind a link, readable by its owner alone, stays so after a folder is
// remembered in it.
TEST(DotEnv, RememberingWritesThroughALinkAndKeepsTheMode) {
  namespace fs = std::filesystem;
  if (!fs::path("/x").is_absolute()) GTEST_SKIP() << "POSIX links and modes";
  testing::TempDir dir;
  fs::create_directories(dir / "dotfiles" / "companion");
  const fs::path real = dir / "dotfiles" / "companion" / "env";
  ASSERT_TRUE(writeFileAtomic(real, "SAVE_RAW=1\nWOW_SCREENSHOTS_DIR=/old\n"));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  // A relative link, through a second link.
  fs::create_symlink("dotfiles/companion/env", dir / "middle");
  fs::create_symlink("middle", dir / ".env");

  ASSERT_TRUE(rememberEnvSetting(dir / ".env", "WOW_SCREENSHOTS_DIR", "/new"));
  EXPECT_TRUE(fs::is_symlink(dir / ".env"));
  EXPECT_TRUE(fs::is_symlink(dir / "middle"));
  EXPECT_EQ(readFile(real, 100).value_or(""), "SAVE_RAW=1\nWOW_SCREENSHOTS_DIR=/new\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / "dotfiles" / "companion" / "env.tmp"));

  // A link whose file does not exist yet: the file is made where the link points.
  fs::create_symlink("dotfiles/companion/new.env", dir / "dangling");
  ASSERT_TRUE(rememberEnvSetting(dir / "dangling", "A", "1"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(readFile(dir / "dotfiles" / "companion" / "new.env", 100).value_or(""), "A=1\n");
}

TEST(DotEnv, MissingFileIsIgnoredAndAFolderIsNotRead) {
  testing::TempDir dir;
  MapEnvironment env;
  EXPECT_TRUE(loadEnv(dir / ".env", env));
  EXPECT_TRUE(env.vars().empty());
  std::filesystem::create_directories(dir / "sub" / ".env");
  auto folder = loadEnv(dir / "sub" / ".env", env);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(isKind(folder.error(), errNotRegular));
  ASSERT_TRUE(writeFileAtomic(dir / ".env", "SAVE_RAW=1\n"));
  EXPECT_TRUE(loadEnv(dir / ".env", env));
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

TEST(Folders, TheSetupProgramsMarkKeepsFilesInTheUsersFoldersThoughTheFolderIsWritable) {
  testing::TempDir dir;
  int asked = 0;
  const auto writable = [&](bool answer) {
    return [&asked, answer](const std::filesystem::path&) {
      ++asked;
      return answer;
    };
  };
  // Without the mark the writable test decides.
  EXPECT_TRUE(filesBesideExecutable(dir.path(), writable(true)));
  EXPECT_FALSE(filesBesideExecutable(dir.path(), writable(false)));
  EXPECT_EQ(asked, 2);
  // With it the folder is not even tried: a probe file could be left in the program's folder.
  ASSERT_TRUE(writeFileAtomic(dir / kInstallMarkName, "x").has_value());
  EXPECT_FALSE(filesBesideExecutable(dir.path(), writable(true)));
  EXPECT_EQ(asked, 2);
  // The marked copy's output folder, .env and remembered Screenshots folder are the user's.
  const AppFolders installed = appFolders(dir.path(), filesBesideExecutable(dir.path(), writable(true)),
                                          UserFolders{.data = dir / "data", .config = dir / "data"});
  EXPECT_EQ(installed.base, dir / "data");
  EXPECT_EQ(installed.envDir, dir / "data");
}

}  // namespace
}  // namespace qc
