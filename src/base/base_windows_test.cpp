// The Windows side of base: files and the log under Korean folder names, paths to and from
// UTF-8, the system's SHA-256, local time, the clock's stoppable sleep.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/priority.h"
#include "base/sha256.h"
#include "testing/fake_clock.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

class KoreanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / pathFromUTF8("qc 스크린샷 " + std::to_string(GetCurrentProcessId()) + " " +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(makeDirs(dir_ / pathFromUTF8("출력")));
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(KoreanFolder, FilesAreWrittenReadAndRenamedUnderTheirNames) {
  const fs::path file = dir_ / pathFromUTF8("출력") / pathFromUTF8("상태.json");
  ASSERT_TRUE(writeFileAtomic(file, "old"));
  ASSERT_TRUE(writeFileAtomic(file, "새 내용")) << "replaces an existing file";
  EXPECT_EQ(readFile(file, 100).value_or("?"), "새 내용");
  EXPECT_FALSE(fs::exists(file.parent_path() / pathFromUTF8("상태.json.tmp")));
  // The name on disk is the Korean one, as the system lists it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(pathText(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"상태.json"});

  const fs::path moved = dir_ / pathFromUTF8("옮김.json");
  fs::rename(file, moved);
  EXPECT_EQ(readFile(moved, 100).value_or("?"), "새 내용");
}

TEST_F(KoreanFolder, ErrorsNameThePathInUTF8) {
  auto missing = readFile(dir_ / pathFromUTF8("없음.png"), 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isKind(missing.error(), errOpen));
  EXPECT_TRUE(missing.error().message().starts_with("open " + pathText(dir_ / pathFromUTF8("없음.png")) + ": "))
      << missing.error().message();

  // A folder is not an unopenable file: as on POSIX systems it is refused as no regular file.
  auto folder = readFile(dir_ / pathFromUTF8("출력"), 10);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(isKind(folder.error(), errOpen));
  EXPECT_TRUE(isKind(folder.error(), errNotRegular));
  EXPECT_EQ(folder.error().message(),
            "read " + pathText(dir_ / pathFromUTF8("출력")) + ": not a regular file");

  // A folder in the way of the rename: the target stays, the temporary goes.
  const fs::path taken = dir_ / pathFromUTF8("폴더");
  fs::create_directories(taken / "child");
  auto r = writeFileAtomic(taken, "data");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("rename"), std::string::npos) << r.error().message();
  EXPECT_FALSE(fs::exists(dir_ / pathFromUTF8("폴더.tmp")));
  EXPECT_TRUE(fs::is_directory(taken / "child"));

  ASSERT_TRUE(writeFileAtomic(dir_ / pathFromUTF8("막힘"), "x"));
  auto blocked = makeDirs(dir_ / pathFromUTF8("막힘"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("mkdir " + pathText(dir_ / pathFromUTF8("막힘")) + ": "));
}

TEST_F(KoreanFolder, TheLogFileOpensUnderItsName) {
  const fs::path file = dir_ / pathFromUTF8("출력") / "companion.log";
  FakeClock clock{std::chrono::system_clock::from_time_t(1714597424)};
  std::FILE* out = std::tmpfile();
  {
    Logger log(clock, out);
    ASSERT_TRUE(log.open(file));
    log.line("첫 줄");
  }
  std::fclose(out);
  const std::string text = readFile(file, 1000).value_or("?");
  EXPECT_TRUE(text.ends_with(" 첫 줄\n")) << text;
  EXPECT_FALSE(Logger(clock, nullptr).open(dir_ / pathFromUTF8("없는 폴더") / "companion.log"));
}

TEST(PathsWindows, UTF8CrossesBothWaysAndBadTextNeverThrows) {
  const fs::path p = pathFromUTF8("C:\\게임\\스크린샷 ✓");
  EXPECT_EQ(p.native(), L"C:\\\uAC8C\uC784\\\uC2A4\uD06C\uB9B0\uC0F7 \u2713");
  EXPECT_EQ(pathText(p), "C:\\게임\\스크린샷 ✓");
  // Bytes that are not UTF-8, and a lone surrogate in a name, become U+FFFD.
  EXPECT_EQ(pathFromUTF8("a\xff").native(), L"a\uFFFD");
  EXPECT_EQ(pathText(fs::path(std::wstring(L"b") + wchar_t(0xD800))), "b\uFFFD");
}

TEST(Sha256Windows, KnownDigestsThroughTheSystem) {
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256(c.data), c.want) << c.data.size() << " bytes";
}

TEST(ClockWindows, StoppingTasksAsTheirSleepsEndNeverHangs) {
  // Each stop request wakes a sleeping task, which returns while the request is still being
  // carried out on the other thread: a stop callback torn down at that moment can wait forever
  // for a wakeup that Windows' C++ library (GCC 12, no futexes) loses.
  // Several tasks share the clock, as the program's do.
  SystemClock clock;
  auto sleeper = [&](std::stop_token stop) {
    while (clock.sleepFor(std::chrono::hours(1), stop)) {
    }
  };
  for (int round = 0; round < 100; ++round) {
    std::jthread a(sleeper), b(sleeper), c(sleeper);
    for (int i = 0; i < round % 4; ++i) std::this_thread::yield();
    for (std::jthread* t : {&a, &b, &c}) t->request_stop();
  }
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.sleepFor(std::chrono::hours(1), stopped.get_token()));
}

TEST(LocalTimeWindows, FollowsTheSystemZoneWhateverTZHolds) {
  // 2026-12-14 00:30:05 UTC. The system's zone (under Wine the host's) decides; a TZ variable,
  // which the C library would read in its own format, changes nothing.
  const TimePoint t = std::chrono::system_clock::from_time_t(1797208205);
  _putenv_s("TZ", "");
  const std::tm want = localTime(t);
  const long offset = utcOffsetSeconds(t);
  for (const char* tz : {"Asia/Seoul", "KST-9", "EST5", "UTC"}) {
    _putenv_s("TZ", tz);
    const std::tm got = localTime(t);
    EXPECT_EQ(std::tie(got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min, got.tm_sec),
              std::tie(want.tm_year, want.tm_mon, want.tm_mday, want.tm_hour, want.tm_min, want.tm_sec))
        << tz;
    EXPECT_EQ(utcOffsetSeconds(t), offset) << tz;
    EXPECT_EQ(localToUnixSeconds(got), 1797208205) << tz;
  }
  _putenv_s("TZ", "");
  // The offset is the one the system names for its zone at that time.
  TIME_ZONE_INFORMATION zone{};
  const DWORD id = GetTimeZoneInformation(&zone);
  const long bias = zone.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
  if (id != TIME_ZONE_ID_DAYLIGHT && zone.DaylightDate.wMonth == 0) EXPECT_EQ(offset, -bias * 60);
}

TEST(PriorityWindows, BackgroundThreadsRunAtIdlePriorityAndTheCallerKeepsItsOwn) {
  const int before = GetThreadPriority(GetCurrentThread());
  ASSERT_NE(before, THREAD_PRIORITY_IDLE);
  int worker = 0;
  bool entered = false, reported = false;
  std::thread([&] {
    entered = enterBackgroundPriority();
    worker = GetThreadPriority(GetCurrentThread());
    reported = atBackgroundPriority();
  }).join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(reported);
  EXPECT_EQ(worker, THREAD_PRIORITY_IDLE);

  EXPECT_EQ(runAtBackgroundPriority([] { return GetThreadPriority(GetCurrentThread()); }),
            THREAD_PRIORITY_IDLE);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), before);
  EXPECT_FALSE(atBackgroundPriority());
}

}  // namespace
}  // namespace qc
