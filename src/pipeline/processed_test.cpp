#include "pipeline/processed.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcessedTest : public ::testing::Test {
 protected:
  ProcessedTest() { ::setenv("TZ", "Asia/Seoul", 1); }
  ~ProcessedTest() override { ::unsetenv("TZ"); }
  std::string file() { return *readFile(dir_ / "processed.json", 1 << 20); }

  testing::TempDir dir_;
  FakeClock clock_{std::chrono::system_clock::from_time_t(1714597424)};  // 2024-05-02 06:03:44 +09:00
};

TEST_F(ProcessedTest, RecordsAreWrittenSortedAndReadBack) {
  ProcessedRecord r(dir_.path(), clock_);
  r.markProcessed("b.png", json{{"skipped", "no-view"}});
  r.markProcessed("a.png", json{{"sha256", "abc"}, {"duplicateOf", "z.png"}});
  EXPECT_EQ(file(), R"({
  "a.png": {
    "at": "2024-05-02T06:03:44+09:00",
    "duplicateOf": "z.png",
    "sha256": "abc"
  },
  "b.png": {
    "at": "2024-05-02T06:03:44+09:00",
    "skipped": "no-view"
  }
})");
  clock_.advance(5s);
  r.markProcessed("b.png", json{{"page", nullptr}, {"rows", 3}});
  ProcessedRecord again(dir_.path(), clock_);
  again.loadProcessed();
  EXPECT_TRUE(again.wasProcessed("a.png"));
  EXPECT_FALSE(again.wasProcessed("c.png"));
  EXPECT_EQ(again.snapshot()["b.png"],
            (json{{"at", "2024-05-02T06:03:49+09:00"}, {"page", nullptr}, {"rows", 3}}))
      << "a second record replaces the first";
  EXPECT_EQ(again.processedBySHA("abc"), "a.png");
  EXPECT_FALSE(again.processedBySHA("abd"));
}

TEST_F(ProcessedTest, BadFilesStartEmpty) {
  const std::string deep =
      R"({"a.png":{"x":)" + std::string(4u << 20, '[') + std::string(4u << 20, ']') + "}}";
  for (const std::string& text :
       {std::string(""), std::string("not json"), std::string("[1,2]"), std::string(R"({"a.png": 5})"),
        std::string(R"({"a.png": {"at": "x"})"), std::string(R"({"a.png": {"v": {"w": {}}}})"), deep}) {
    ASSERT_TRUE(writeFileAtomic(dir_ / "processed.json", text));
    ProcessedRecord r(dir_.path(), clock_);
    r.loadProcessed();
    EXPECT_TRUE(r.snapshot().empty()) << text.substr(0, 40);
  }
  // Inside an entry, what the record never holds is left out and the rest is kept.
  ASSERT_TRUE(
      writeFileAtomic(dir_ / "processed.json",
                      R"({"a.png": {"sha256": "ab", "list": [1, 2], "bad": "\ud800", "view": {"x": 1}}})"));
  {
    ProcessedRecord r(dir_.path(), clock_);
    r.loadProcessed();
    EXPECT_EQ(r.snapshot().dump(), R"({"a.png":{"sha256":"ab","view":{"x":1}}})");
    EXPECT_EQ(r.processedBySHA("ab"), "a.png");
  }
  ASSERT_TRUE(writeFileAtomic(dir_ / "processed.json", R"({"gone.png": null})"));
  ProcessedRecord r(dir_.path(), clock_);
  r.loadProcessed();
  EXPECT_FALSE(r.wasProcessed("gone.png")) << "a null entry is not a record";
}

TEST_F(ProcessedTest, PruningKeepsThirtyDays) {
  const auto now = clock_.now();
  ASSERT_TRUE(writeFileAtomic(
      dir_ / "processed.json",
      json{
          {"exactly30.png", {{"at", formatRFC3339Local(std::chrono::system_clock::to_time_t(now - 720h))}}},
          {"older.png", {{"at", formatRFC3339Local(std::chrono::system_clock::to_time_t(now - 720h - 1s))}}},
          {"garbage.png", {{"at", "yesterday"}}},
          {"noat.png", json::object()},
      }
          .dump(2)));
  ProcessedRecord r(dir_.path(), clock_);
  r.loadProcessed();
  const std::string before = file();
  EXPECT_EQ(r.pruneProcessed(now), 1);
  EXPECT_TRUE(r.wasProcessed("exactly30.png"));
  EXPECT_FALSE(r.wasProcessed("older.png"));
  EXPECT_TRUE(r.wasProcessed("garbage.png"));
  EXPECT_TRUE(r.wasProcessed("noat.png"));
  EXPECT_EQ(file().find("older.png"), std::string::npos);

  const std::string after = file();
  std::filesystem::remove(dir_ / "processed.json");
  EXPECT_EQ(r.pruneProcessed(now), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "processed.json")) << "nothing removed, nothing written";
  (void)before, (void)after;
}

TEST_F(ProcessedTest, TwoRecordsOnOneFolderKeepEachOthersEntries) {
  // The file road beside the tray: two writers of one processed.json, each with its own memory.
  ProcessedRecord tray(dir_.path(), clock_), files(dir_.path(), clock_);
  tray.markProcessed("old.png", json::object());
  ASSERT_TRUE(files.loadProcessed());
  {
    std::jthread a([&] {
      for (int i = 0; i < 100; ++i) tray.markProcessed("tray" + std::to_string(i) + ".png", json::object());
    });
    std::jthread b([&] {
      for (int i = 0; i < 100; ++i) files.markProcessed("file" + std::to_string(i) + ".png", json::object());
    });
  }
  EXPECT_EQ(json::parse(file()).size(), 201u) << "every entry of both";

  // What one prunes is not brought back by the other's next save.
  clock_.advance(721h);
  EXPECT_GE(files.pruneProcessed(clock_.now()), 101);
  tray.markProcessed("new.png", json::object());
  const json onDisk = json::parse(file());
  EXPECT_TRUE(onDisk.contains("new.png"));
  EXPECT_FALSE(onDisk.contains("file0.png"));
  EXPECT_FALSE(onDisk.contains("old.png"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
}

TEST_F(ProcessedTest, DeletionFollowsTheSetting) {
  std::FILE* out = std::tmpfile();
  Logger log(clock_, out);
  ASSERT_TRUE(writeFileAtomic(dir_ / "s.png", "x"));
  deleteReported(dir_ / "s.png", false, log);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "s.png"));
  deleteReported(dir_ / "s.png", true, log);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "s.png"));
  deleteReported(dir_ / "s.png", true, log);  // already gone
  std::filesystem::create_directories(dir_ / "full.png" / "inside");
  deleteReported(dir_ / "full.png", true, log);
  // The reason is the system's own text for a folder that is not empty.
  std::error_code notEmpty;
  std::filesystem::remove(dir_ / "full.png", notEmpty);
  ASSERT_TRUE(notEmpty);
  std::string text = testing::readStream(out);
  std::fclose(out);
  EXPECT_EQ(text,
            "06:03:44 처리된 스샷 삭제: s.png\n"
            "06:03:44 처리된 스샷 삭제: s.png\n"
            "06:03:44 스샷 삭제 실패 full.png: remove " +
                pathText(dir_ / "full.png") + ": " + notEmpty.message() + "\n");
}

// The window's list of recent pages after a restart: the record's stored pages, newest first,
// each waiting while its document is in the outbox, rejected when set aside, else accepted.
TEST_F(ProcessedTest, RecentPagesComeFromTheRecordAndTheOutbox) {
  ProcessedRecord r(dir_.path(), clock_);
  auto stored = [&](const std::string& shot, const std::string& doc, json page, json pages, int rows) {
    r.markProcessed(
        shot, json{{"page", page}, {"rows", rows}, {"sha256", shot}, {"outbox", doc}, {"pages", pages}});
    clock_.advance(1min);
  };
  stored("s1.png", "s1.json", 1, 3, 10);
  stored("s2.png", "s2.json", 2, 3, 11);
  r.markProcessed("skip.png", json{{"skipped", "no-view"}});
  stored("s3.png", "s3.json", 3, nullptr, 12);  // a record of an earlier version: no page count
  stored("s4.png", "s4.json", nullptr, nullptr, 0);
  const fs::path outbox = dir_ / "outbox";
  fs::create_directories(outbox / "rejected");
  ASSERT_TRUE(writeFileAtomic(outbox / "s3.json", "{}"));
  ASSERT_TRUE(writeFileAtomic(outbox / "rejected" / "s2.json", "{}"));

  std::vector<SentPage> pages = recentPages(r, dir_.path(), 3);
  ASSERT_EQ(pages.size(), 3u);
  const TimePoint start = std::chrono::system_clock::from_time_t(1714597424);
  EXPECT_EQ(pages[0], (SentPage{.document = "s4.json", .storedAt = start + 3min, .state = "accepted"}));
  EXPECT_EQ(
      pages[1],
      (SentPage{.document = "s3.json", .storedAt = start + 2min, .page = 3, .rows = 12, .state = "waiting"}));
  EXPECT_EQ(pages[2], (SentPage{.document = "s2.json",
                                .storedAt = start + 1min,
                                .page = 2,
                                .pages = 3,
                                .rows = 11,
                                .state = "rejected"}));
  EXPECT_EQ(recentPages(r, dir_.path(), 20).size(), 4u);
}

}  // namespace
}  // namespace qc
