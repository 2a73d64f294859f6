#include "pipeline/process.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/files.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "payloads.h"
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

TEST_F(ProcessTest, PanelIsFoundAtEveryScaleAndStoredAsAPair) {
  for (double scale : {0.75, 1.0, 1.25, 2.0}) {
    shotgen::ShotSpec spec{.width = 2900,
                           .height = 600,
                           .panel = shotgen::PanelSpec{.x = 300, .y = 120, .scale = scale, .heightUnits = 200}};
    auto path = writeShot("panel.png", spec);
    ASSERT_TRUE(pipeline_.processFile(path)) << scale;
    // The stored image is exactly the panel.
    auto stored = decodePNG(*readFile(dir_ / "outbox" / "panel.png", 1 << 30));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width(), shotgen::panelWidth(*spec.panel)) << scale;
    EXPECT_EQ(stored->height(), shotgen::panelHeight(*spec.panel)) << scale;
  }
  // A bare panel: no version, no grid, no rows; it is stored all the same.
  const std::string doc = (dir_ / "outbox" / "panel.json").string();
  auto got = lines();
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], "주의 panel.png: 헤더에서 애드온 버전을 읽지 못했습니다 — 배치가 맞는지 확인하세요");
  EXPECT_EQ(got[1], "주의 panel.png: 행 번호(#n)로 행 위치를 보정하지 못해 기본 배치로 읽었습니다");
  EXPECT_EQ(got[2], "panel.png: 페이지 ?/? · 파티 0개 저장 (데이터 블록 0/0, 제목 평균 신뢰도 -) → " + doc);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "panel.png")) << "deletion comes with the processed record";
}

TEST_F(ProcessTest, DataBlocksBecomeRowsAndUnsupportedLayoutsAreSkipped) {
  auto shotWith = [&](const std::string& name, const std::string& version) {
    Header h;
    h.Version = version, h.Page = 2, h.Pages = 5;
    Data d;
    d.Age = 0xFFFFFFFF;
    shotgen::PanelSpec panel{.x = 40, .y = 30, .scale = 1.25};
    panel.headerFrame = shotgen::frame(16, shotgen::encodeHeader(h));
    panel.rowPitch = 136;
    for (int i = 0; i < 2; ++i) panel.rowFrames.push_back(shotgen::frame(2, shotgen::encodePayload(d, 2)));
    return writeShot(name, {.width = 1700, .height = 900, .panel = panel});
  };
  ASSERT_TRUE(pipeline_.processFile(shotWith("new.png", "0.7.0")));
  ASSERT_TRUE(pipeline_.processFile(shotWith("old.png", "0.3.9")));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "new.png: 페이지 2/5 · 파티 2개 저장 (데이터 블록 2/2, 제목 평균 신뢰도 -) → " +
                             (dir_ / "outbox" / "new.json").string(),
                         "건너뜀 old.png: 애드온 v0.3.9 화면 — 이 Companion 은 v0.4.x, v0.5.x, v0.6.x, v0.7.x 배치만 "
                         "읽습니다. 게임의 QuillmarenSnapshot 애드온을 최신으로 교체하고 게임을 재시작한 뒤 다시 찍어 주세요.",
                     }));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outbox" / "old.json"));
}

TEST(Summary, UnknownsAndMeans) {
  Snapshot s;
  s.Page = 3;
  Row a, b, c;
  a.DataStatus = "ok", a.ConfTitle = 0.9;
  b.ConfTitle = 0.805;
  s.Rows = {a, b, c};
  EXPECT_EQ(summaryLine("x.png", s, "/o/x.json"), "x.png: 페이지 3/? · 파티 3개 저장 (데이터 블록 1/3, 제목 평균 신뢰도 0.85) → /o/x.json");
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
