#include "pipeline/process.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/files.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "shotgen.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : out_(std::tmpfile()), log_(clock_, out_), status_(config_), pipeline_(config_, log_, status_) {
    config_.outputDir = dir_.path().string();
  }
  ~ProcessTest() override { std::fclose(out_); }

  // Log lines without their time stamps.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string text = testing::readStream(out_);
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      out.push_back(text.substr(pos + 9, nl - pos - 9));
      pos = nl + 1;
    }
    return out;
  }

  std::filesystem::path writeShot(const std::string& name, const shotgen::ShotSpec& spec) {
    auto png = encodePNG(shotgen::drawShot(spec));
    EXPECT_TRUE(png);
    auto path = dir_ / name;
    EXPECT_TRUE(writeFileAtomic(path, *png));
    return path;
  }

  testing::TempDir dir_;
  SystemClock clock_;
  std::FILE* out_;
  Config config_;
  Logger log_;
  Status status_;
  Pipeline pipeline_;
};

TEST_F(ProcessTest, SkipsAreLoggedAndLeaveTheFileAlone) {
  auto notPNG = dir_ / "fake.png";
  ASSERT_TRUE(writeFileAtomic(notPNG, "GIF89a not a png"));
  auto noPanel = writeShot("WoWScrnShot_121426_101010.png", {.width = 800, .height = 600, .panel = std::nullopt});
  auto folder = dir_ / "folder.png";
  std::filesystem::create_directory(folder);

  EXPECT_TRUE(pipeline_.processAttempt(notPNG));
  EXPECT_TRUE(pipeline_.processAttempt(noPanel));
  EXPECT_TRUE(pipeline_.processAttempt(folder));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "건너뜀 fake.png: PNG 아님 (애드온은 캡처 동안 PNG 로 저장합니다)",
                         "건너뜀 WoWScrnShot_121426_101010.png: 스냅샷 화면 없음 — OCR 호출 안 함",
                         "건너뜀 folder.png: PNG 아님 (애드온은 캡처 동안 PNG 로 저장합니다)",
                     }));
  EXPECT_TRUE(std::filesystem::exists(notPNG));
  EXPECT_TRUE(std::filesystem::exists(noPanel));
  EXPECT_EQ(status_.lastProblem(), "");
}

TEST_F(ProcessTest, PanelIsFoundAtEveryScale) {
  for (double scale : {0.75, 1.0, 1.25, 2.0}) {
    shotgen::ShotSpec spec{.width = 2900,
                           .height = 600,
                           .panel = shotgen::PanelSpec{.x = 300, .y = 120, .scale = scale, .heightUnits = 200}};
    auto path = writeShot("panel.png", spec);
    EXPECT_TRUE(pipeline_.processFile(path)) << scale;
    auto img = decodePNG(*readFile(path, 1 << 30));
    auto view = FindView(*img);
    ASSERT_TRUE(view) << scale;
    EXPECT_EQ(view->X, 300);
    EXPECT_EQ(view->Y, 120);
    EXPECT_EQ(view->Width, shotgen::panelWidth(*spec.panel));
    EXPECT_EQ(view->Height, shotgen::panelHeight(*spec.panel));
    EXPECT_DOUBLE_EQ(view->Scale, scale);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(ProcessTest, UnopenableFileIsAFailureReportedAsTheLastProblem) {
  auto missing = dir_ / "gone.png";
  auto r = pipeline_.processAttempt(missing);
  ASSERT_FALSE(r);
  std::string want = "open " + missing.string() + ": No such file or directory";
  EXPECT_EQ(r.error().message(), want);
  EXPECT_EQ(lines(), std::vector<std::string>{"실패 gone.png: " + want});
  EXPECT_EQ(status_.lastProblem(), "마지막 실패: " + want);
}

TEST(ShotName, BaseDropsTheLastExtension) {
  EXPECT_EQ(shotName("/a/b/WoW.Shot.png"), "WoW.Shot.png");
  EXPECT_EQ(shotBase("WoW.Shot.png"), "WoW.Shot");
  EXPECT_EQ(shotBase("noext"), "noext");
}

}  // namespace
}  // namespace qc
