// The companion run as a user runs it: a copy of the program in its own folder.

#include <gtest/gtest.h>

#include <regex>

#include "app/help.h"
#include "base/files.h"
#include "decode/png.h"
#include "shotgen.h"
#include "testing/run.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

class CompanionCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(appDir_);
    fs::copy_file(fs::path(QC_BIN_DIR) / "quillmaren-companion", exe_);
    fs::create_directories(work_);
  }
  testing::RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    // Settings of the test runner's environment must not leak into the program.
    return testing::runProgram(exe_, args, work_, env,
                               {"OUTPUT_DIR", "SAVE_RAW", "DELETE_SNAPSHOTS", "QUILLMAREN_URL", "WOW_SCREENSHOTS_DIR"});
  }
  testing::TempDir dir_;
  fs::path appDir_ = dir_ / "app";
  fs::path exe_ = appDir_ / "quillmaren-companion";
  fs::path work_ = dir_ / "work";
};

TEST_F(CompanionCli, HelpPrintsTheTextAndCreatesNothing) {
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"a.png", "-h"}, {"--upload", "--help"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, helpText() + "\n");
  }
  EXPECT_FALSE(fs::exists(appDir_ / "output"));
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(CompanionCli, FilesAreProcessedInOrderAndLoggedInBothFormats) {
  ASSERT_TRUE(writeFileAtomic(work_ / "a.png", "not an image"));
  auto png = encodePNG(shotgen::drawShot({.width = 640, .height = 480, .panel = std::nullopt}));
  ASSERT_TRUE(writeFileAtomic(work_ / "-", *png));  // a single "-" is a file name
  auto r = run({"a.png", "--scan", "--unknown", "-"});
  EXPECT_EQ(r.status, 0);

  const std::string t = "\\d\\d:\\d\\d:\\d\\d ";
  std::regex stdoutWant("^" + t + "QuillmarenSnapshot Companion v0\\.11\\.4 \\[로컬 테스트\\] 시작\n" + t +
                        "건너뜀 a\\.png: PNG 아님 \\(애드온은 캡처 동안 PNG 로 저장합니다\\)\n" + t +
                        "건너뜀 -: 스냅샷 화면 없음 — OCR 호출 안 함\n$");
  EXPECT_TRUE(std::regex_match(r.out, stdoutWant)) << r.out;

  std::string log = testing::slurp(appDir_ / "output" / "companion.log");
  std::istringstream lines(log), outLines(r.out);
  std::string fileLine, outLine;
  int n = 0;
  while (std::getline(lines, fileLine) && std::getline(outLines, outLine)) {
    EXPECT_TRUE(std::regex_match(fileLine.substr(0, 11), std::regex("\\d{4}-\\d\\d-\\d\\d "))) << fileLine;
    EXPECT_EQ(fileLine.substr(11), outLine);
    ++n;
  }
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(fs::exists(work_ / "a.png"));
  EXPECT_TRUE(fs::exists(work_ / "-"));
}

TEST_F(CompanionCli, DotEnvBesideTheProgramSetsARelativeOutputFolder) {
  ASSERT_TRUE(writeFileAtomic(appDir_ / ".env", "OUTPUT_DIR = 'data/out'\n"));
  auto r = run({"missing.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(appDir_ / "data" / "out" / "companion.log"));
  EXPECT_NE(r.out.find("실패 missing.png: open " + (work_ / "missing.png").string() + ": No such file or directory"),
            std::string::npos)
      << r.out;

  // The environment wins over .env.
  r = run({"missing.png"}, {{"OUTPUT_DIR", (dir_ / "env-out").string()}});
  EXPECT_TRUE(fs::exists(dir_ / "env-out" / "companion.log"));
}

TEST_F(CompanionCli, OutputFolderThatCannotBeCreatedExitsOne) {
  ASSERT_TRUE(writeFileAtomic(dir_ / "plain-file", "x"));
  auto r = run({"a.png"}, {{"OUTPUT_DIR", (dir_ / "plain-file" / "out").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("출력 폴더를 만들 수 없습니다: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CompanionCli, UploadRoadIgnoresFileNames) {
  ASSERT_TRUE(writeFileAtomic(work_ / "a.png", "not an image"));
  auto r = run({"a.png", "--upload"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("a.png"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qc
