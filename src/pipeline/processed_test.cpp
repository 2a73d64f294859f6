/*
 * Exercises the processed record through real files in a temporary folder: tests mark, load, prune
 * and query entries, then compare the JSON on disk, the in-memory snapshot and the logged lines. A
 * clock that moves only when told or waited on makes stored times and log prefixes exact; the test
 * with two concurrent writers uses the system clock instead. Several tests open a second record on
 * the same folder, which stands in for a restart or another process, since the two share nothing
 * but the files. Log output goes to a temporary stream that is read back as text.
 */
#include "pipeline/processed.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// gtest builds a new fixture for each test, so the folder and the clock's position never carry
// over from one test to the next.
class ProcessedTest : public ::testing::Test {
 protected:
  // Entry times are written and days are compared in local time, so the zone is fixed before a
  // test body runs; the expected "+09:00" texts depend on it.
  ProcessedTest() { ::setenv("TZ", "Asia/Seoul", 1); }
  ~ProcessedTest() override { ::unsetenv("TZ"); }
  // Dereferences the result unchecked, so a save must have written the file before this is called,
  // and it must fit in 1 MiB.
  std::string file() { return *readFile(dir_ / "processed.json", 1 << 20); }

  testing::TempDir dir_;
  FakeClock clock_{std::chrono::system_clock::from_time_t(1714597424)};  // 2024-05-02 06:03:44 +09:00
};

TEST_F(ProcessedTest, RecordsAreWrittenSortedAndReadBack) {
  ProcessedRecord r(dir_.path(), clock_);
  // Marked in the order b, a, while the expected text has a first: the order comes from the map,
  // not from the calls.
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
  // Marking replaces the whole entry rather than merging into it, so "skipped" from the first call
  // must be gone below.
  r.markProcessed("b.png", json{{"page", nullptr}, {"rows", 3}});
  ProcessedRecord again(dir_.path(), clock_);
  again.loadProcessed();
  EXPECT_TRUE(again.wasProcessed("a.png"));
  EXPECT_FALSE(again.wasProcessed("c.png"));
  EXPECT_EQ(again.snapshot()["b.png"],
            (json{{"at", "2024-05-02T06:03:49+09:00"}, {"page", nullptr}, {"rows", 3}}))
      << "a second record replaces the first";
  // a.png is itself a duplicate, yet it is found: with no `except` given, the "duplicateOf" test
  // is bypassed.
  EXPECT_EQ(again.processedBySHA("abc"), "a.png");
  EXPECT_FALSE(again.processedBySHA("abd"));
}

TEST_F(ProcessedTest, FilesThatAreNotARecordStartEmptyAndAreReplacedWithOneLine) {
  std::FILE* out = std::tmpfile();
  Logger log(clock_, out);
  // The texts fail at different levels: some are not JSON at all, some have the wrong shape at the
  // top or for an entry, and some break only inside an entry (a missing brace, a leading zero, a
  // lone surrogate). The last kind shows that entries already read are dropped when a later part
  // fails.
  for (const std::string& text :
       {std::string(""), std::string("not json"), std::string("[1,2]"), std::string(R"({"a.png": 5})"),
        std::string(R"({"a.png": [1]})"), std::string(R"({"a.png": {"at": "x"})"),
        std::string(R"({"a.png": {"at": "x", "n": 01}})"), std::string(R"({"a.png": {"bad": "\ud800"}})")}) {
    ASSERT_TRUE(writeFileAtomic(dir_ / "processed.json", text));
    ProcessedRecord r(dir_.path(), clock_, &log);
    auto loaded = r.loadProcessed();
    ASSERT_FALSE(loaded) << text;
    EXPECT_TRUE(
        loaded.error().message().starts_with(pathText(dir_ / "processed.json") + ": 기록이 아닙니다 (JSON: "))
        << loaded.error().message();
    EXPECT_TRUE(r.snapshot().empty()) << text;
    // The caller has told it: the save that replaces the file says nothing more.
    r.markProcessed("new.png", json::object());
    // The broken file gives nothing to merge, so the save writes just this record's memory, which
    // is new.png alone.
    EXPECT_EQ(json::parse(file()).size(), 1u) << text;
  }
  EXPECT_EQ(testing::readStream(out), "");

  // A file that stops being a record while the program runs is told once, when it is replaced.
  ProcessedRecord r(dir_.path(), clock_, &log);
  // The file is now the one left by the last round of the loop, so this record starts with
  // new.png. That is the fourth entry counted below, beside a, b and c.
  ASSERT_TRUE(r.loadProcessed());
  ASSERT_TRUE(writeFileAtomic(dir_ / "processed.json", "{\"torn"));
  r.markProcessed("a.png", json::object());
  // This save finds the good file that the save of a.png wrote, which clears unreadableTold_.
  // Without it the second broken file would be replaced silently and only one line logged.
  r.markProcessed("b.png", json::object());
  ASSERT_TRUE(writeFileAtomic(dir_ / "processed.json", "{\"torn again"));
  r.markProcessed("c.png", json::object());
  EXPECT_EQ(json::parse(file()).size(), 4u) << "this process's record, written whole";
  auto told = testing::readStream(out);
  std::fclose(out);
  // Both broken texts open their unterminated string at byte 1, so the two messages are identical.
  const std::string line =
      "06:03:44 처리 기록 " + pathText(dir_ / "processed.json") +
      " 을 기록으로 읽지 못해 이 프로세스의 기록으로 바꿉니다: JSON: unterminated string at byte 1\n";
  EXPECT_EQ(told, line + line) << "once each time the file is found broken";
}

TEST_F(ProcessedTest, EntriesKeepWhatARecordHoldsAndLeaveOutTheRest) {
  // About four million levels each way. The reader only counts depth in `skip` for these, so
  // nesting costs no call stack.
  const std::string deep = std::string(4u << 20, '[') + std::string(4u << 20, ']');
  // In the number case, 1e400 is beyond the range of a double and is dropped, while
  // 9223372036854775808 is one more than a signed 64-bit integer holds and is kept as a double.
  struct {
    const char* name;
    std::string text;
    std::string want;  // the record, compact
  } cases[] = {
      {"arrays are left out",
       R"({"a.png": {"sha256": "ab", "list": [1, {"x": 2}], "view": {"x": 1, "l": []}}})",
       R"({"a.png":{"sha256":"ab","view":{"x":1}}})"},
      {"objects below an entry's objects are left out",
       R"({"a.png": {"sha256": "ab", "view": {"x": 1, "deep": {"y": {"z": 1}}}, "o": {"p": {}}}, "b.png": {}})",
       R"({"a.png":{"o":{},"sha256":"ab","view":{"x":1}},"b.png":{}})"},
      {"nesting millions deep inside an entry", R"({"a.png": {"x": )" + deep + R"(, "rows": 3}})",
       R"({"a.png":{"rows":3}})"},
      {"numbers no double holds", R"({"a.png": {"n": 1e400, "m": -2.5, "k": 9223372036854775808}})",
       R"({"a.png":{"k":9.223372036854776e+18,"m":-2.5}})"},
      {"escapes are written afresh", R"({"\u0061.png": {"s": "\u00e9\/\"\n", "t": true, "u": null}})",
       R"({"a.png":{"s":"é/\"\n","t":true,"u":null}})"},
      {"a name given twice takes the later", R"({"a.png": {"x": 1, "x": 2}, "a.png": {"y": 3}})",
       R"({"a.png":{"y":3}})"},
      {"a null entry is kept and not a record", R"({"gone.png": null})", R"({"gone.png":null})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFileAtomic(dir_ / "processed.json", c.text));
    ProcessedRecord r(dir_.path(), clock_);
    auto loaded = r.loadProcessed();
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message();
    EXPECT_EQ(r.snapshot().dump(), c.want) << c.name;
    // Holds for all cases: the name is either absent or stored as "null", and both count as not
    // processed.
    EXPECT_FALSE(r.wasProcessed("gone.png")) << c.name;
    // Written back as read: the next save keeps every entry.
    r.markProcessed("z.png", json::object());
    // The save rereads the file and lays only z.png over it, so taking z.png out again must leave
    // exactly the expected record.
    json back = json::parse(file());
    back.erase("z.png");
    EXPECT_EQ(back.dump(), c.want) << c.name;
  }
}

TEST_F(ProcessedTest, ASaveThatCannotHaveTheLockWaitsForTheNext) {
  std::FILE* out = std::tmpfile();
  Logger log(clock_, out);
  ProcessedRecord r(dir_.path(), clock_, &log);
  // Puts one entry on disk while the lock is free, the baseline for the count of 1 below.
  r.markProcessed("first.png", json::object());
  {
    // Another process holds the lock (a handle of its own is another holder) for good.
    auto held = FileLock::tryAcquire(dir_ / "processed.json.lock");
    ASSERT_TRUE(held && *held);
    const auto start = clock_.steadyNow();
    r.markProcessed("a.png", json{{"rows", 1}});
    r.markProcessed("b.png", json{{"rows", 2}});
    // The wait is measured on the fake clock: two saves of 5 s each make 10 s.
    EXPECT_EQ(clock_.steadyNow() - start, 2 * kRecordLockWait) << "each save waited as long as it may";
    EXPECT_EQ(json::parse(file()).size(), 1u) << "nothing written without the lock";
    EXPECT_TRUE(r.wasProcessed("a.png")) << "kept in memory";

    // Quitting ends the wait at once, without a word.
    std::stop_source quit;
    // A separate record with its own memory. Its save is given up, so q.png never reaches the file
    // and is not in the later count of 4.
    ProcessedRecord quitting(dir_.path(), clock_, &log, quit.get_token());
    quit.request_stop();
    const auto before = clock_.steadyNow();
    quitting.markProcessed("q.png", json::object());
    EXPECT_EQ(clock_.steadyNow(), before);
  }
  // The lock was released at the end of the block. This save writes a.png and b.png, still listed
  // in changed_, along with c.png: with first.png that makes 4.
  r.markProcessed("c.png", json::object());
  const json onDisk = json::parse(file());
  EXPECT_EQ(onDisk.size(), 4u) << onDisk.dump();
  EXPECT_EQ(onDisk["b.png"]["rows"], 2);
  auto told = testing::readStream(out);
  std::fclose(out);
  // The line carries 06:03:49 because it is logged after the first 5 s wait; the second refused
  // save is silent, as putOffLogged_ is already set.
  EXPECT_EQ(told, "06:03:49 처리 기록 저장을 미룹니다: " + pathText(dir_ / "processed.json.lock") +
                      ": held by another process — 다음 기록 때 다시 씁니다\n")
      << "once until a save goes through";

  // A quit with the lock free still writes what it has.
  std::stop_source quit;
  ProcessedRecord last(dir_.path(), clock_, &log, quit.get_token());
  ASSERT_TRUE(last.loadProcessed());
  quit.request_stop();
  last.markProcessed("last.png", json::object());
  EXPECT_TRUE(json::parse(file()).contains("last.png"));
}

TEST_F(ProcessedTest, TodaysPagesAndTheEarliestEntry) {
  // Now is 2024-05-02 06:03:44 in Seoul (+09:00): the local day began at 2024-05-01T15:00:00Z.
  ASSERT_TRUE(writeFileAtomic(
      dir_ / "processed.json",
      json{
          {"a.png", {{"at", "2024-05-02T00:00:00+09:00"}, {"outbox", "a.json"}, {"page", 1}, {"rows", 10}}},
          {"b.png", {{"at", "2024-05-01T15:30:00Z"}, {"outbox", "b.json"}, {"page", nullptr}, {"rows", 7}}},
          {"c.png", {{"at", "2024-05-01T23:59:59+09:00"}, {"outbox", "c.json"}, {"rows", 9}}},  // yesterday
          {"d.png", {{"at", "2024-05-02T06:00:00+09:00"}, {"duplicateOf", "a.png"}, {"sha256", "x"}}},
          {"e.png", {{"at", "2024-05-02T06:01:00+09:00"}, {"skipped", "no-view"}}},
          {"f.png", {{"at", "2024-05-02T06:02:00+09:00"}, {"outbox", "f.json"}}},  // no rows: a page of none
          {"g.png", {{"at", "garbage"}, {"outbox", "g.json"}, {"rows", 5}}},
          {"h.png", {{"at", "2024-04-20T10:00:00+09:00"}, {"skipped", "no-view"}}},
          {"i.png", nullptr},
      }
          .dump(2)));
  ProcessedRecord r(dir_.path(), clock_);
  ASSERT_TRUE(r.loadProcessed());
  // Pages a, b and f count: 15:30Z is 00:30 on 2 May in Seoul, and f adds no rows, so 10 + 7 + 0 =
  // 17. The page g is left out because its time cannot be read.
  EXPECT_EQ(r.storedOn(clock_.now()), (DayCount{.pages = 3, .rows = 17}));
  EXPECT_EQ(r.storedOn(clock_.now() - std::chrono::hours(24)), (DayCount{.pages = 1, .rows = 9}));
  // The oldest entry is h.png, a skipped shot: unlike storedOn, this looks at entries without
  // "outbox" too.
  EXPECT_EQ(r.oldestEntry(), parseRFC3339("2024-04-20T10:00:00+09:00"));

  ProcessedRecord empty(dir_.path() / "none", clock_);
  EXPECT_EQ(empty.storedOn(clock_.now()), DayCount{});
  EXPECT_EQ(empty.oldestEntry(), std::nullopt);
}

TEST_F(ProcessedTest, PruningKeepsThirtyDays) {
  // The clock stands on a whole second, so formatting loses nothing and the first entry is exactly
  // 720 h old. The age test is strictly greater, so it stays while the one a second older goes.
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
  // With the file gone, any save would create it again, which makes a needless write visible.
  std::filesystem::remove(dir_ / "processed.json");
  EXPECT_EQ(r.pruneProcessed(now), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "processed.json")) << "nothing removed, nothing written";
  (void)before, (void)after;
}

TEST_F(ProcessedTest, TwoRecordsOnOneFolderKeepEachOthersEntries) {
  // The file road beside the tray: two writers of one processed.json, each with its own memory.
  // Each waits for the other's hold on the lock in real time (a fake clock would pass the whole
  // wait at once).
  SystemClock real;
  ProcessedRecord tray(dir_.path(), real), files(dir_.path(), real);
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
  // The threads were joined at the end of the block, so the count is final: old.png plus 100 from
  // each writer.
  EXPECT_EQ(json::parse(file()).size(), 201u) << "every entry of both";

  // What one prunes is not brought back by the other's next save.
  EXPECT_GE(files.pruneProcessed(real.now() + 721h), 101);
  // `tray` may still hold the pruned entries in memory, but they are no longer in changed_, so its
  // save takes the file's version and adds only new.png.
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
  // A folder with something in it cannot be removed by fs::remove, which gives a failure that is
  // not "no such file".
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
    // Spaces the stored pages a minute apart, so newest first has one answer: s1 at the start, s4
    // three minutes later.
    clock_.advance(1min);
  };
  stored("s1.png", "s1.json", 1, 3, 10);
  stored("s2.png", "s2.json", 2, 3, 11);
  // Has no "outbox", so it is not a stored page and must not take a place in the list.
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
  // s4.json is in neither folder, hence accepted; its null page numbers read as 0.
  EXPECT_EQ(pages[0],
            (SentPage{.document = "s4.json", .storedAt = start + 3min, .state = PageState::accepted}));
  EXPECT_EQ(pages[1], (SentPage{.document = "s3.json",
                                .storedAt = start + 2min,
                                .page = 3,
                                .rows = 12,
                                .state = PageState::waiting}));
  EXPECT_EQ(pages[2], (SentPage{.document = "s2.json",
                                .storedAt = start + 1min,
                                .page = 2,
                                .pages = 3,
                                .rows = 11,
                                .state = PageState::rejected}));
  EXPECT_EQ(recentPages(r, dir_.path(), 20).size(), 4u);
}

}  // namespace
}  // namespace qc
