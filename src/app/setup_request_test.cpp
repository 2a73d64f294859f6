#include "app/setup_request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "base/files.h"
#include "server/testing/memory_store.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

// The user's data folder as a player's looks after some use, beside a folder that is not ours.
struct Fixture {
  testing::TempDir dir;
  fs::path data = dir / "QuillmarenSnapshotCompanion";
  fs::path neighbour = dir / "다른 프로그램";
  MemoryStore keys;
  std::vector<bool> loginCalls;
  bool loginAnswer = true;

  Fixture() {
    fs::create_directories(data / "output" / "outbox");
    fs::create_directories(neighbour);
    EXPECT_TRUE(writeFileAtomic(data / ".env", "WOW_SCREENSHOTS_DIR=C:\\shots\n").has_value());
    EXPECT_TRUE(writeFileAtomic(data / "output" / "outbox" / "a.json", "{}").has_value());
    EXPECT_TRUE(writeFileAtomic(neighbour / "keep.txt", "x").has_value());
    EXPECT_TRUE(keys.Set("qdk_secret").has_value());
  }
  std::optional<int> run(const std::vector<std::string>& args) {
    return runSetupRequest(args, SetupParts{.setStartAtLogin =
                                                [this](bool on) {
                                                  loginCalls.push_back(on);
                                                  return loginAnswer;
                                                },
                                            .user = {.data = data, .config = data},
                                            .keys = keys});
  }
};

TEST(SetupRequest, OtherCommandLinesAreNotTheSetups) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--background"},
                                             {"--scan"},
                                             {"--upload"},
                                             {"shot.png"},
                                             {"--setup"},
                                             {"--setup-remove-data=1"}}) {
    Fixture f;
    EXPECT_EQ(f.run(args), std::nullopt) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(fs::exists(f.data / ".env"));
    EXPECT_EQ(f.keys.peek(), "qdk_secret");
    EXPECT_TRUE(f.loginCalls.empty());
  }
}

TEST(SetupRequest, StartAtLoginTurnsTheRunValueOnAndTouchesNoData) {
  Fixture f;
  EXPECT_EQ(f.run({kSetupStartAtLogin, "--background"}), 0);
  EXPECT_EQ(f.loginCalls, std::vector<bool>{true});
  EXPECT_TRUE(fs::exists(f.data / "output" / "outbox" / "a.json"));
  EXPECT_EQ(f.keys.peek(), "qdk_secret");

  Fixture refused;
  refused.loginAnswer = false;
  EXPECT_EQ(refused.run({kSetupStartAtLogin}), 1);
}

TEST(SetupRequest, RemoveDataTakesTheFolderAndTheKeyAndNothingElse) {
  Fixture f;
  EXPECT_EQ(f.run({kSetupRemoveData}), 0);
  EXPECT_FALSE(fs::exists(f.data));
  EXPECT_EQ(f.keys.peek(), std::nullopt);
  EXPECT_TRUE(fs::exists(f.neighbour / "keep.txt"));
  EXPECT_TRUE(f.loginCalls.empty()) << "the Run value is the uninstaller's own to remove";
  // Again, with nothing left: still done.
  EXPECT_EQ(f.run({kSetupRemoveData}), 0);
}

TEST(SetupRequest, AKeyStoreThatFailsIsReportedAfterTheFolderIsGone) {
  Fixture f;
  f.keys.failWith(Error("자격 증명 관리자를 열 수 없습니다"));
  EXPECT_EQ(f.run({kSetupRemoveData}), 1);
  EXPECT_FALSE(fs::exists(f.data));
}

}  // namespace
}  // namespace qc
