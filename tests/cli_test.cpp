// The companion run as a user runs it: a copy of the program in its own folder.

#include <gtest/gtest.h>

#include <regex>

#include "app/help.h"
#include "base/files.h"
#include "decode/png.h"
#include "server/testing/loopback_server.h"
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
  testing::RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // No credential store is reachable unless a test asks for one: the user's own keyring is
    // never read or written.
    env.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qc-no-bus");
    // Settings of the test runner's environment must not leak into the program.
    return testing::runProgram(
        exe_, args, work_, env,
        {"OUTPUT_DIR", "SAVE_RAW", "DELETE_SNAPSHOTS", "QUILLMAREN_URL", "WOW_SCREENSHOTS_DIR"});
  }
  // The program in a private D-Bus session with a fresh, unlocked keyring of its own.
  testing::RunResult runWithKeyring(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) {
    std::vector<std::string> all{exe_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return testing::runProgram(
        QC_WITH_KEYRING, all, work_, env,
        {"OUTPUT_DIR", "SAVE_RAW", "DELETE_SNAPSHOTS", "QUILLMAREN_URL", "WOW_SCREENSHOTS_DIR"});
  }
  testing::TempDir dir_;
  fs::path appDir_ = dir_ / "app";
  fs::path exe_ = appDir_ / "quillmaren-companion";
  fs::path work_ = dir_ / "work";
};

TEST_F(CompanionCli, HelpPrintsTheTextAndCreatesNothing) {
  for (auto args :
       std::vector<std::vector<std::string>>{{"--help"}, {"a.png", "-h"}, {"--upload", "--help"}}) {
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
  // Without a credential store, start-up reports that it cannot read the device key.
  std::regex stdoutWant("^" + t + "QuillmarenSnapshot Companion v0\\.11\\.4 \\[로컬 테스트\\] 시작\n" + t +
                        "OS 키체인을 쓸 수 없습니다: [^\n]+\n" + t + "건너뜀 a\\.png: PNG 아님 \\(애드온은 캡처 동안 PNG 로 저장합니다\\)\n" + t +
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
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(fs::exists(work_ / "a.png"));
  EXPECT_TRUE(fs::exists(work_ / "-"));
}

TEST_F(CompanionCli, DotEnvBesideTheProgramSetsARelativeOutputFolder) {
  ASSERT_TRUE(writeFileAtomic(appDir_ / ".env", "OUTPUT_DIR = 'data/out'\n"));
  auto r = run({"missing.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(appDir_ / "data" / "out" / "companion.log"));
  EXPECT_NE(r.out.find("실패 missing.png: open " + (work_ / "missing.png").string() +
                       ": No such file or directory"),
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

// A session that ends as the program starts: the signal comes before main, while the libraries'
// start-up code runs. The start ends as a quit does, on every road that would go on working.
TEST_F(CompanionCli, ASignalBeforeMainEndsTheStartAsAQuit) {
  ASSERT_TRUE(writeFileAtomic(work_ / "a.png", "not an image"));
  for (const auto& [signal, args] : std::vector<std::pair<int, std::vector<std::string>>>{
           {SIGTERM, {"--background"}}, {SIGINT, {"--background"}}, {SIGTERM, {"a.png"}}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal << " " << args.front());
    auto r = run(args, {{"LD_PRELOAD", QC_SIGNAL_AT_START_LIB},
                        {"QC_SIGNAL_AT_START", std::to_string(signal)},
                        {"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(" 종료\n")) << r.out;
    // The file road stops before the file in hand.
    EXPECT_EQ(r.out.find("a.png"), std::string::npos) << r.out;
  }
}

// The window's process is the tray's to start: by hand it has no socket to the tray and ends at
// once, before it opens a window that could never answer.
TEST_F(CompanionCli, TheWindowProcessStartedByHandEndsAtOnce) {
  auto r = run({"--window"}, {{"DISPLAY", ":0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Quillmaren Companion: --window 는 트레이가 상태 창을 열 때 쓰는 옵션입니다\n");
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(CompanionCli, UploadRoadIgnoresFileNames) {
  ASSERT_TRUE(writeFileAtomic(work_ / "a.png", "not an image"));
  auto r = run({"a.png", "--upload"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("a.png"), std::string::npos) << r.out;
}

// The outbox as the pipeline leaves it: a.json + a.png, b.json + b.png.
void writeOutboxPairs(const fs::path& outbox) {
  fs::create_directories(outbox);
  for (std::string base : {"a", "b"}) {
    ASSERT_TRUE(writeFileAtomic(outbox / (base + ".png"), "PNG " + base));
    ASSERT_TRUE(writeFileAtomic(outbox / (base + ".json"), R"({"page":")" + base + R"("})"));
  }
}

TEST_F(CompanionCli, UploadSendsTheOutboxWithANewDeviceKey) {
  using Reply = testing::LoopbackServer::Reply;
  testing::LoopbackServer srv;
  srv.script("POST", "/api/companion/keys",
             {{.status = 201, .body = R"({"key":"qdk_e2e_secret_1","key_id":42})"}});
  srv.on("POST", "/api/lfg-snapshots", [](const testing::LoopbackServer::Request& r) {
    if (r.header("Authorization") != "Bearer qdk_e2e_secret_1") return Reply{.status = 401};
    if (r.body.find(R"({"page":"b"})") != std::string::npos)
      return Reply{.status = 422, .body = R"({"error":"schema"})"};
    return Reply{.status = 201, .body = R"({"id":1})"};
  });
  const fs::path outbox = appDir_ / "output" / "outbox";
  writeOutboxPairs(outbox);

  auto r = runWithKeyring({"--upload"}, {{"QUILLMAREN_URL", srv.url() + "/"}});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string t = "\\d\\d:\\d\\d:\\d\\d ";
  const std::string url = srv.url();
  std::regex want(
      "^" + t + "QuillmarenSnapshot Companion v0\\.11\\.4 \\[로컬 테스트\\] 시작\n" + t +
      "기기 키가 없습니다 — 처음 업로드할 때 받습니다 \\(" + url + "\\)\n" + t +
      "기기 키를 받았습니다 \\(#42\\)\n" + t + "업로드 a\\.json: 201 \\{\"id\":1\\}\n" + t +
      "업로드 거절 b\\.json: 형식 오류 — outbox/rejected 로 옮김 \\(\\{\"error\":\"schema\"\\}\\)\n" + t +
      "업로드 → " + url + "/api/lfg-snapshots — 보냄 1 · 거절 1 · 남음 0\n$");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
  EXPECT_EQ(srv.count("POST", "/api/companion/keys"), 1);
  EXPECT_FALSE(fs::exists(outbox / "a.json"));
  EXPECT_TRUE(fs::exists(outbox / "rejected" / "b.json"));

  // The key is never shown or written anywhere but the credential store.
  const std::string log = testing::slurp(appDir_ / "output" / "companion.log");
  for (const std::string& text : {r.out, r.err, log})
    EXPECT_EQ(text.find("qdk_e2e_secret"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path() != exe_) {
      EXPECT_EQ(testing::slurp(entry.path()).find("qdk_e2e_secret"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(CompanionCli, UploadWithoutACredentialStoreKeepsTheOutbox) {
  testing::LoopbackServer srv;
  const fs::path outbox = appDir_ / "output" / "outbox";
  writeOutboxPairs(outbox);
  auto r = run({"--upload"}, {{"QUILLMAREN_URL", srv.url()}});
  EXPECT_EQ(r.status, 0);
  const std::string t = "\\d\\d:\\d\\d:\\d\\d ";
  std::regex want("^" + t + "QuillmarenSnapshot Companion v0\\.11\\.4 \\[로컬 테스트\\] 시작\n" + t +
                  "OS 키체인을 쓸 수 없습니다: [^\n]+\n" + t + "업로드 대기 \\(기기 키 발급 전\\) · " +
                  srv.url() + " — 보냄 0 · 거절 0 · 남음 0\n$");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(fs::exists(outbox / "a.json"));
  EXPECT_TRUE(fs::exists(outbox / "b.png"));
}

}  // namespace
}  // namespace qc
