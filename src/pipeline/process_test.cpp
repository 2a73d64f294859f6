#include "pipeline/process.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/files.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "payloads.h"
#include "server/errors.h"
#include "shotgen.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest()
      : out_(std::tmpfile()),
        log_(clock_, out_),
        status_(folder_),
        record_(dir_.path(), clock_),
        pipeline_(
            config_, log_, status_, record_, [this](const std::string& png) { return ocr(png); },
            [this] { flushed_.push_back(effects()); }) {
    config_.outputDir = pathText(dir_.path());
  }
  ~ProcessTest() override { std::fclose(out_); }

  // The scripted OCR: counts calls and answers with `ocrAnswer_`.
  Result<VisionResult> ocr(const std::string& png) {
    ++ocrCalls_;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    if (!ocrAnswer_) return fail(ocrAnswer_.error());
    return VisionResult{{}, *ocrAnswer_};
  }
  // What has happened so far, as the uploader sees it when the pipeline asks it to send.
  std::string effects() {
    std::string e;
    for (const auto& entry : fs::directory_iterator(dir_ / "outbox"))
      e += pathText(entry.path().filename()) + " ";
    e += record_.snapshot().dump();
    return e;
  }

  // Log lines without their time stamps.
  std::vector<std::string> lines() { return testing::logLines(out_); }

  std::filesystem::path writeShot(const std::string& name, const shotgen::ShotSpec& spec) {
    auto png = encodePNG(shotgen::drawShot(spec));
    EXPECT_TRUE(png);
    auto path = dir_ / name;
    EXPECT_TRUE(writeFileAtomic(path, *png));
    return path;
  }

  // A shot of a panel with a header block (the given layout version, page 2 of 5) and two rows.
  fs::path panelShot(const std::string& name, const std::string& version) {
    Header h;
    h.Version = version, h.Page = 2, h.Pages = 5;
    Data d;
    d.Age = 0xFFFFFFFF;
    shotgen::PanelSpec panel{.x = 40, .y = 30, .scale = 1.25};
    panel.headerFrame = shotgen::frame(16, shotgen::encodeHeader(h));
    panel.rowPitch = 136;
    for (int i = 0; i < 2; ++i) panel.rowFrames.push_back(shotgen::frame(2, shotgen::encodePayload(d, 2)));
    return writeShot(name, {.width = 1700, .height = 900, .panel = panel});
  }

  testing::TempDir dir_;
  SystemClock clock_;
  std::FILE* out_;
  Config config_;
  Logger log_;
  WatchedFolder folder_;
  Status status_;
  ProcessedRecord record_;
  Pipeline pipeline_;
  int ocrCalls_ = 0;
  Result<std::string> ocrAnswer_ = std::string(R"({"responses":[{}]})");
  std::vector<std::string> flushed_;
};

// A PNG of a few bytes whose header claims `width` × `height` pixels: its checksums are right, so
// that only its size stands in the way.
std::string claimedSize(std::uint32_t width, std::uint32_t height) {
  std::string png = *encodePNG(Image(2, 2));
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, width);  // IHDR data begins after the signature (8), length (4) and type (4)
  put32(20, height);
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 12; i < 12 + 4 + 13; ++i) {  // type and data
    crc ^= static_cast<std::uint8_t>(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  put32(29, crc ^ 0xFFFFFFFF);
  return png;
}

TEST_F(ProcessTest, SkipsAreLoggedAndLeaveTheFileAlone) {
  auto notPNG = dir_ / "fake.png";
  ASSERT_TRUE(writeFileAtomic(notPNG, "GIF89a not a png"));
  auto noPanel =
      writeShot("WoWScrnShot_121426_101010.png", {.width = 800, .height = 600, .panel = std::nullopt});
  auto folder = dir_ / "folder.png";
  fs::create_directory(folder);
  // Larger than an 8K screen, by its pixels or by a side: a PNG, but too large to be read.
  auto tenK = dir_ / "tenK.png";
  ASSERT_TRUE(writeFileAtomic(tenK, claimedSize(10240, 4320)));
  auto tall = dir_ / "tall.png";
  ASSERT_TRUE(writeFileAtomic(tall, claimedSize(1, 20000)));
  // Pipes and devices are refused the same way (see the base tests).
  std::vector<fs::path> shots{notPNG, noPanel, folder, tenK, tall};
  std::vector<std::string> want{
      "건너뜀 fake.png: PNG 아님 (애드온은 캡처 동안 PNG 로 저장합니다)",
      "건너뜀 WoWScrnShot_121426_101010.png: 스냅샷 화면 없음 — OCR 호출 안 함",
      "건너뜀 folder.png: 일반 파일이 아닙니다 (폴더, 파이프, 장치) — 읽지 않습니다",
      "건너뜀 tenK.png: 스크린샷이 너무 큽니다 — 8K (7680×4320) 보다 큰 화면은 읽지 않습니다",
      "건너뜀 tall.png: 스크린샷이 너무 큽니다 — 8K (7680×4320) 보다 큰 화면은 읽지 않습니다",
  };
  // A file over the read limit is not read at all (a sparse file costs nothing where the system
  // has them).
  if constexpr (fs::path::preferred_separator == '/') {
    auto huge = dir_ / "huge.png";
    ASSERT_TRUE(writeFileAtomic(huge, claimedSize(7680, 4320)));
    fs::resize_file(huge, kMaxScreenshotBytes + 1);
    shots.push_back(huge);
    want.push_back("건너뜀 huge.png: 스크린샷이 너무 큽니다 — 8K (7680×4320) 보다 큰 화면은 읽지 않습니다");
  }
  // A name that is not UTF-8 (only POSIX systems have such names) could never be matched in
  // the record again.
  auto latin1 = dir_ / std::string("caf\xE9.png");
  if constexpr (fs::path::preferred_separator == '/') {
    ASSERT_TRUE(writeFileAtomic(latin1, *readFile(noPanel, 1 << 30)));
    shots.push_back(latin1);
    want.push_back("건너뜀 caf\uFFFD.png: 파일 이름이 UTF-8 이 아닙니다 — 이름을 바꾸면 처리합니다");
  }

  for (const auto& p : shots) EXPECT_TRUE(pipeline_.processAttempt(p));
  EXPECT_EQ(lines(), want);
  EXPECT_TRUE(fs::exists(notPNG));
  EXPECT_TRUE(fs::exists(noPanel));
  EXPECT_FALSE(record_.wasProcessed("fake.png")) << "not a PNG leaves no record";
  EXPECT_EQ(record_.snapshot()["WoWScrnShot_121426_101010.png"]["skipped"], "no-view");
  EXPECT_EQ(record_.snapshot().size(), 1u);
  EXPECT_EQ(ocrCalls_, 0);
  EXPECT_EQ(status_.lastProblem(), "");
}

TEST_F(ProcessTest, APNGCutShortIsNotFinal) {
  auto whole = *readFile(panelShot("a.png", "0.7.0"), 1 << 30);
  ASSERT_TRUE(writeFileAtomic(dir_ / "a.png", whole.substr(0, whole.size() / 2)));
  auto cut = pipeline_.processAttempt(dir_ / "a.png");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(is(cut.error(), errPNGTruncated));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "건너뜀 a.png: PNG 가 중간에 끊겨 있습니다 — 아직 저장 중이거나 불완전한 파일로 보입니다"}));
  EXPECT_FALSE(record_.wasProcessed("a.png"));
  EXPECT_EQ(status_.lastProblem(), "") << "an unfinished file is no failure";
  // Once the writer is done, the same file goes the whole road.
  ASSERT_TRUE(writeFileAtomic(dir_ / "a.png", whole));
  EXPECT_TRUE(pipeline_.processAttempt(dir_ / "a.png"));
  EXPECT_EQ(ocrCalls_, 1);
}

TEST_F(ProcessTest, StoredPageHasEveryEffectInOrder) {
  // A Korean name: the pair, the record and the log keep it.
  auto path = panelShot("스샷.png", "0.7.0");
  ASSERT_TRUE(pipeline_.processAttempt(path));
  EXPECT_EQ(ocrCalls_, 1);
  EXPECT_FALSE(fs::exists(path));
  const std::string doc = pathText(dir_ / "outbox" / pathFromUTF8("스샷.json"));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "스샷.png: 페이지 2/5 · 파티 2개 저장 (데이터 블록 2/2, 제목 평균 신뢰도 -) → " + doc,
                "처리된 스샷 삭제: 스샷.png",
            }));
  json entry = record_.snapshot()["스샷.png"];
  EXPECT_EQ(entry["page"], 2);
  EXPECT_EQ(entry["rows"], 2);
  EXPECT_EQ(entry["outbox"], "스샷.json");
  EXPECT_EQ(entry["sha256"], sha256(*readFile(dir_ / "outbox" / pathFromUTF8("스샷.png"), 1 << 20)));
  EXPECT_EQ(entry["view"],
            (json{{"x", 40}, {"y", 30}, {"w", 1600}, {"h", shotgen::panelHeight({.scale = 1.25})}}));
  // The upload comes last: the pair and the record are already there.
  ASSERT_EQ(flushed_.size(), 1u);
  EXPECT_TRUE(flushed_[0].starts_with("스샷.json 스샷.png ")) << flushed_[0];
  EXPECT_NE(flushed_[0].find("\"스샷.png\""), std::string::npos);
  EXPECT_EQ(status_.currentStatus().Pages, 1);
}

TEST_F(ProcessTest, PanelIsFoundAtEveryScaleAndStoredAsAPair) {
  config_.deleteShots = false;
  for (double scale : {0.75, 1.0, 1.25, 2.0}) {
    shotgen::ShotSpec spec{
        .width = 2900,
        .height = 600,
        .panel = shotgen::PanelSpec{.x = 300, .y = 120, .scale = scale, .heightUnits = 200}};
    auto path = writeShot("panel" + std::to_string(scale) + ".png", spec);
    ASSERT_TRUE(pipeline_.processFile(path)) << scale;
    // The stored image is exactly the panel.
    auto stored = decodePNG(*readFile(dir_ / "outbox" / ("panel" + std::to_string(scale) + ".png"), 1 << 30));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width(), shotgen::panelWidth(*spec.panel)) << scale;
    EXPECT_EQ(stored->height(), shotgen::panelHeight(*spec.panel)) << scale;
  }
  // A bare panel: no version, no grid, no rows; it is stored all the same.
  auto got = lines();
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0],
            "주의 panel0.750000.png: 헤더에서 애드온 버전을 읽지 못했습니다 — 배치가 맞는지 확인하세요");
  EXPECT_EQ(got[1], "주의 panel0.750000.png: 행 번호(#n)로 행 위치를 보정하지 못해 기본 배치로 읽었습니다");
  EXPECT_EQ(got[2], "panel0.750000.png: 페이지 ?/? · 파티 0개 저장 (데이터 블록 0/0, 제목 평균 신뢰도 -) → " +
                        pathText(dir_ / "outbox" / "panel0.750000.json"));
  EXPECT_TRUE(record_.snapshot()["panel1.000000.png"]["page"].is_null());
  EXPECT_TRUE(fs::exists(dir_ / "panel1.000000.png")) << "deletion is off";
}

TEST_F(ProcessTest, SamePanelAgainIsADuplicateWithoutOCR) {
  auto first = panelShot("a.png", "0.7.0");
  const std::string copy = *readFile(first, 1 << 30);
  ASSERT_TRUE(pipeline_.processFile(first));
  ASSERT_TRUE(writeFileAtomic(dir_ / "b.png", copy));
  ASSERT_TRUE(pipeline_.processFile(dir_ / "b.png"));
  EXPECT_EQ(ocrCalls_, 1);
  EXPECT_EQ(lines()[2], "건너뜀 b.png: a.png 과 같은 화면 — OCR 호출 안 함");
  EXPECT_EQ(record_.snapshot()["b.png"]["duplicateOf"], "a.png");
  EXPECT_EQ(record_.snapshot()["b.png"]["sha256"], record_.snapshot()["a.png"]["sha256"]);
  EXPECT_FALSE(fs::exists(dir_ / "b.png"));
  EXPECT_FALSE(fs::exists(dir_ / "outbox" / "b.json"));

  // The same screenshot given again (kept on disk, or killed after it was recorded) is neither
  // read again nor its own duplicate: its entry stands.
  const json entry = record_.snapshot()["a.png"];
  ASSERT_TRUE(writeFileAtomic(dir_ / "a.png", copy));
  ASSERT_TRUE(pipeline_.processAttempt(dir_ / "a.png"));
  EXPECT_EQ(ocrCalls_, 1);
  EXPECT_EQ(lines().back(), "건너뜀 a.png: 이미 처리한 스크린샷 — OCR 호출 안 함");
  EXPECT_EQ(record_.snapshot()["a.png"], entry);
  EXPECT_EQ(record_.snapshot()["a.png"]["outbox"], "a.json");
  EXPECT_EQ(flushed_.size(), 1u) << "nothing new to send";
}

TEST_F(ProcessTest, AScreenshotRecordedUnderItsNameIsNotReadAgain) {
  // The file road run twice over the same files with deletion off: each kind of entry stands,
  // and neither OCR nor the outbox sees the files again.
  config_.deleteShots = false;
  auto stored = panelShot("stored.png", "0.7.0");
  auto old = panelShot("old.png", "0.3.9");
  auto bare = writeShot("bare.png", {.width = 800, .height = 600, .panel = std::nullopt});
  for (const auto& p : {stored, old, bare}) ASSERT_TRUE(pipeline_.processAttempt(p));
  const int calls = ocrCalls_;
  const json before = record_.snapshot();
  const std::size_t lineCount = lines().size();
  for (const auto& p : {stored, old, bare}) ASSERT_TRUE(pipeline_.processAttempt(p));
  EXPECT_EQ(ocrCalls_, calls);
  EXPECT_EQ(record_.snapshot(), before);
  const auto after = lines();
  ASSERT_EQ(after.size(), lineCount + 3);
  for (const char* name : {"stored.png", "old.png", "bare.png"}) {
    EXPECT_NE(std::find(after.begin(), after.end(),
                        std::string("건너뜀 ") + name + ": 이미 처리한 스크린샷 — OCR 호출 안 함"),
              after.end())
        << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outbox"), fs::directory_iterator()), 2)
      << "one pair, written once";
}

TEST_F(ProcessTest, UnsupportedLayoutIsRecordedKeptAndDumped) {
  config_.saveRaw = true;
  ocrAnswer_ = std::string(R"({"responses":[{"fullTextAnnotation":{"pages":[]}}]})");
  auto path = panelShot("old.png", "0.3.9");
  ASSERT_TRUE(pipeline_.processFile(path));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "건너뜀 old.png: 애드온 v0.3.9 화면 — 이 Companion 은 v0.4.x, v0.5.x, v0.6.x, v0.7.x 배치만 "
                "읽습니다. 게임의 QuillmarenSnapshot 애드온을 최신으로 교체하고 게임을 재시작한 뒤 다시 찍어 "
                "주세요.",
            }));
  EXPECT_EQ(record_.snapshot()["old.png"], (json{{"at", record_.snapshot()["old.png"]["at"]},
                                                 {"skipped", "layout-version"},
                                                 {"version", "0.3.9"}}));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(dir_ / "outbox" / "old.json"));
  EXPECT_EQ(*readFile(dir_ / "raw" / "old.ocr.json", 1000), *ocrAnswer_);
  auto parsed = json::parse(*readFile(dir_ / "raw" / "old.parsed.json", 1 << 20));
  EXPECT_EQ(parsed.begin().key(), "snapshot");
  EXPECT_EQ(parsed["snapshot"]["Version"], "0.3.9");
  EXPECT_EQ(parsed["view"]["Scale"], 1.25);
  EXPECT_EQ(parsed["view"]["X"], 40);
}

TEST_F(ProcessTest, KeyTroubleIsLoggedOnceUntilASuccess) {
  ocrAnswer_ =
      fail(Error::wrap("기기 키를 받지 못했습니다: 서버 응답 없음", Error(errKeyUnavailable), &keyError));
  for (int i = 0; i < 10; ++i) {
    auto r =
        pipeline_.processAttempt(panelShot("k" + std::to_string(i) + ".png", "0.7." + std::to_string(i)));
    ASSERT_FALSE(r);
  }
  ocrAnswer_ = std::string("{}");
  ASSERT_TRUE(pipeline_.processAttempt(panelShot("ok.png", "0.7.0")));
  ocrAnswer_ = fail(Error(errKeyUnavailable));
  ASSERT_FALSE(pipeline_.processAttempt(panelShot("again.png", "0.7.1")));
  auto got = lines();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(
      got[0],
      "건너뜀: 기기 키를 받지 못했습니다: 서버 응답 없음 — 기기 키를 받으면 대기 중인 스크린샷을 처리합니다");
  EXPECT_EQ(got[3].substr(0, 11), "건너뜀: ");
  EXPECT_FALSE(record_.wasProcessed("k0.png"));
  EXPECT_EQ(status_.lastProblem(), "") << "key trouble is not a failure of the screenshot";
}

TEST_F(ProcessTest, OcrFailureLeavesNoTrace) {
  ocrAnswer_ = fail(Error("서버 오류 (503): 점검 중"));
  auto path = panelShot("f.png", "0.7.0");
  auto r = pipeline_.processAttempt(path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isKind(r.error(), ocrError)) << "the cause lies with the server: the watcher may take it again";
  EXPECT_EQ(lines(), std::vector<std::string>{"실패 f.png: 서버 오류 (503): 점검 중"});
  EXPECT_EQ(status_.lastProblem(), "마지막 실패: 서버 오류 (503): 점검 중");
  EXPECT_FALSE(record_.wasProcessed("f.png"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(dir_ / "outbox" / "f.json"));
}

TEST_F(ProcessTest, UnopenableFileIsAFailureReportedAsTheLastProblem) {
  auto missing = dir_ / "gone.png";
  auto r = pipeline_.processAttempt(missing);
  ASSERT_FALSE(r);
  // The open error of the file layer as it is (its text is the system's, checked with that layer).
  const std::string want = readFile(missing, 1).error().message();
  EXPECT_TRUE(want.starts_with("open " + pathText(missing) + ": ")) << want;
  EXPECT_EQ(r.error().message(), want);
  EXPECT_EQ(lines(), std::vector<std::string>{"실패 gone.png: " + want});
  EXPECT_EQ(status_.lastProblem(), "마지막 실패: " + want);
}

TEST(Summary, UnknownsAndMeans) {
  Snapshot s;
  s.Page = 3;
  Row a, b, c;
  a.DataStatus = "ok", a.ConfTitle = 0.9;
  b.ConfTitle = 0.805;
  s.Rows = {a, b, c};
  EXPECT_EQ(summaryLine("x.png", s, "/o/x.json"),
            "x.png: 페이지 3/? · 파티 3개 저장 (데이터 블록 1/3, 제목 평균 신뢰도 0.85) → /o/x.json");
}

TEST(ShotName, BaseDropsTheLastExtension) {
  EXPECT_EQ(shotName("/a/b/WoW.Shot.png"), "WoW.Shot.png");
  EXPECT_EQ(shotBase("WoW.Shot.png"), "WoW.Shot");
  EXPECT_EQ(shotBase("noext"), "noext");
}

}  // namespace
}  // namespace qc
