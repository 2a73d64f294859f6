#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "base/backoff.h"
#include "base/clock.h"
#include "base/deadline.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json_scan.h"
#include "base/log.h"
#include "base/priority.h"
#include "base/runtime_dir.h"
#include "base/sha256.h"
#include "base/tasks.h"
#include "base/text.h"
#include "testing/fake_clock.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr ErrorId kSentinel{"sentinel"};
constexpr ErrorId kKind{"kind"};

TEST(Error, MatchingWalksTheWholeCauseChain) {
  Error inner(kSentinel);
  Error mid = Error::wrap("mid: " + inner.message(), inner, &kKind);
  Error outer = Error::wrap("outer: " + mid.message(), mid);
  EXPECT_EQ(outer.message(), "outer: mid: sentinel");
  EXPECT_TRUE(is(outer, kSentinel));
  EXPECT_TRUE(isKind(outer, kKind));
  EXPECT_EQ(find(outer, kKind), outer.cause());
  EXPECT_FALSE(is(Error("sentinel"), kSentinel)) << "texts never match, identities do";
}

TEST(Text, DurationsAreCompact) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0s, "0s"},           {30s, "30s"},         {120s, "2m0s"},   {3600s, "1h0m0s"},
      {90min + 5s, "1h30m5s"}, {1500ms, "1.5s"},   {250ms, "250ms"}, {1500us, "1.5ms"},
      {999ns, "999ns"},     {-30s, "-30s"},       {600s, "10m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

TEST(Text, Utf8WidthAndUtf16) {
  EXPECT_EQ(displayWidth("--scan"), 6u);
  EXPECT_EQ(displayWidth("(인자 없음)"), 11u);
  EXPECT_EQ(utf16Length("a😀한"), 4u);
  EXPECT_EQ(utf16Length("\xff\xfe"), 2u) << "each invalid byte is one replacement character";
  std::string mixed = "스샷 😀 x";
  EXPECT_EQ(fromUTF16(toUTF16(mixed)), mixed);
  EXPECT_EQ(decodeRune("\xe2\x82", 0).cp, kReplacementChar) << "truncated sequence";
  EXPECT_EQ(decodeRune("\xc0\xaf", 0).cp, kReplacementChar) << "overlong form";
  EXPECT_EQ(decodeRune("\xed\xa0\x80", 0).cp, kReplacementChar) << "surrogate";
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qc_base_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using Files = TempDir;

TEST_F(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  fs::path p = dir_ / "state.json";
  ASSERT_TRUE(writeFileAtomic(p, "old"));
  ASSERT_TRUE(writeFileAtomic(p, "new contents"));
  EXPECT_EQ(*readFile(p, 100), "new contents");
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u) << "not writable by others";
}

TEST_F(Files, AtomicWriteWithAModeGivesExactlyThatMode) {
  const mode_t old = ::umask(0077);  // a umask that would take more away
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
    ASSERT_TRUE(writeFileAtomic(dir_ / "f", "x", ".tmp", mode));
    EXPECT_EQ(fs::status(dir_ / "f").permissions(), mode);
  }
  ::umask(old);
}

// The folder for the lock and the window's socket when the session has no runtime folder: made
// private when missing, and refused unless it is this user's own.
TEST_F(Files, PrivateRuntimeFolderIsOursOrRefused) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // what is at the path already
    const char* refusal;                          // part of the reason, or empty when it is used
  } cases[] = {
      {"missing: made", [](const fs::path&) {}, ""},
      {"ours already", [](const fs::path& p) { ::mkdir(p.c_str(), 0700); }, ""},
      {"open to others", [](const fs::path& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0777); },
       "open to other users (mode 0777)"},
      {"readable by the group", [](const fs::path& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0750); },
       "open to other users (mode 0750)"},
      {"a link to a private folder",
       [](const fs::path& p) {
         fs::create_directory(p.string() + "-real");
         ::chmod((p.string() + "-real").c_str(), 0700);
         fs::create_directory_symlink(p.string() + "-real", p);
       },
       "a symbolic link"},
      {"a file", [](const fs::path& p) { (void)writeFileAtomic(p, "squat"); }, "not a folder"},
      {"another user's",
       [](const fs::path& p) { ::mkdir(p.c_str(), 0700), (void)::chown(p.c_str(), 4242, 4242); },
       "owned by user 4242"},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.name) == "another user's" && !root) continue;  // only root can give it away
    const fs::path tmp = dir_ / c.name;
    fs::create_directories(tmp);
    const fs::path folder = tmp / ("app-" + std::to_string(::geteuid()));
    c.before(folder);
    auto got = runtimeFolder("app", tmp);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, folder) << c.name;
      struct stat st{};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().message().find(c.refusal), std::string::npos)
          << c.name << ": " << got.error().message();
      EXPECT_NE(got.error().message().find(folder.native()), std::string::npos) << "names the folder";
    }
  }

  // The session's own runtime folder is used as it is.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(runtimeFolder("app", dir_ / "unused").value_or(""), dir_);
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(runtimeFolder("app", dir_ / "missing: made").value_or(""),
            dir_ / "missing: made" / ("app-" + std::to_string(::geteuid())))
      << "an empty variable counts as unset";
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST_F(Files, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  fs::path target = dir_ / "taken";
  fs::create_directories(target / "child");  // a non-empty folder cannot be renamed over
  auto r = writeFileAtomic(target, "data");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("rename"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "taken.tmp"));
  EXPECT_TRUE(fs::is_directory(target / "child"));
}

TEST_F(Files, ReadRespectsLimitAndReportsOpenFailures) {
  fs::path p = dir_ / "f";
  ASSERT_TRUE(writeFileAtomic(p, std::string(10, 'x')));
  EXPECT_EQ(readFile(p, 10)->size(), 10u);
  auto big = readFile(p, 9);
  ASSERT_FALSE(big);
  EXPECT_TRUE(is(big.error(), errTooLarge));
  auto missing = readFile(dir_ / "missing.png", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isKind(missing.error(), errOpen));
  EXPECT_EQ(missing.error().message(), "open " + (dir_ / "missing.png").string() + ": No such file or directory");
}

TEST_F(Files, OnlyRegularFilesAreRead) {
  // Each of these once hung the reader (a pipe without a writer) or fed it without end (a
  // device); each is refused at once as no regular file.
  ASSERT_EQ(::mkfifo((dir_ / "x.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.png");
  fs::create_directories(dir_ / "folder.json");
  fs::create_symlink(dir_ / "x.png", dir_ / ".env");
  for (const char* name : {"x.png", "zero.png", "folder.json", ".env"}) {
    auto r = readFile(dir_ / name, 1u << 30);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(isKind(r.error(), errNotRegular)) << name;
    EXPECT_EQ(r.error().message(), "read " + (dir_ / name).string() + ": not a regular file");
  }
  // A link to a regular file is read as that file.
  ASSERT_TRUE(writeFileAtomic(dir_ / "real.png", "bytes"));
  fs::create_symlink(dir_ / "real.png", dir_ / "link.png");
  EXPECT_EQ(*readFile(dir_ / "link.png", 10), "bytes");
}

using Log = TempDir;

TEST_F(Log, LinesGoToStandardOutputAndFileInTheirFormats) {
  ::setenv("TZ", "Asia/Seoul", 1);
  // 2026-12-14 00:30:05 UTC is 09:30:05 in Seoul.
  FakeClock clock(std::chrono::system_clock::from_time_t(1797208205));
  std::FILE* out = std::tmpfile();
  {
    Logger log(clock, out);
    ASSERT_TRUE(log.open(dir_ / "companion.log"));
    log.logf("건너뜀 {}: {}", "a.png", 3);
    log.close();
    log.logf("after close");
  }
  std::rewind(out);
  char buf[256] = {};
  std::string got(buf, std::fread(buf, 1, sizeof buf, out));
  std::fclose(out);
  EXPECT_EQ(got, "09:30:05 건너뜀 a.png: 3\n09:30:05 after close\n");
  EXPECT_EQ(*readFile(dir_ / "companion.log", 1000), "2026-12-14 09:30:05 건너뜀 a.png: 3\n");
  ::unsetenv("TZ");
}

TEST(LocalTime, ReadAndWrittenInTheZoneOfTZ) {
  struct Case {
    const char* tz;
    std::int64_t unix;
    const char* local;
    const char* rfc3339;
  } cases[] = {
      {"Asia/Seoul", 1714597424, "2024-05-02 06:03:44", "2024-05-02T06:03:44+09:00"},
      {"UTC", 1714597424, "2024-05-01 21:03:44", "2024-05-01T21:03:44Z"},
      {"America/St_Johns", 1714597424, "2024-05-01 18:33:44", "2024-05-01T18:33:44-02:30"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    EXPECT_EQ(formatLocalDateTime(c.unix), c.local) << c.tz;
    EXPECT_EQ(formatRFC3339Local(c.unix), c.rfc3339) << c.tz;
    EXPECT_EQ(parseLocalDateTime(c.local), c.unix) << c.tz;
  }
  EXPECT_EQ(parseRFC3339("2024-05-02T06:03:44+09:00"), std::chrono::system_clock::from_time_t(1714597424));
  EXPECT_EQ(parseRFC3339("2024-05-01t21:03:44.5z"),
            std::chrono::system_clock::from_time_t(1714597424) + std::chrono::milliseconds(500));
  EXPECT_EQ(parseRFC3339("2024-05-01T18:33:44-02:30"), std::chrono::system_clock::from_time_t(1714597424));
  ::setenv("TZ", "Asia/Seoul", 1);
  const auto t = std::chrono::system_clock::from_time_t(1714597424);
  EXPECT_EQ(formatRFC3339Local(t + std::chrono::nanoseconds(120000)), "2024-05-02T06:03:44.00012+09:00");
  EXPECT_EQ(formatRFC3339Local(t), "2024-05-02T06:03:44+09:00");
  EXPECT_EQ(parseRFC3339(formatRFC3339Local(t + std::chrono::nanoseconds(1))), t + std::chrono::nanoseconds(1));
  for (const char* bad : {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2024-05-01T21:03:44", "2024-05-01 21:03:44Z", "2024-05-01T21:03:44+0900", "x", ""})
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  for (const char* bad : {"2023-02-29 00:00:00", "2024-05-01 24:00:00", "2024-05-01T21:03:44", "", "2024-5-01 21:03:44"})
    EXPECT_FALSE(parseLocalDateTime(bad)) << bad;

  // Every year the reader accepts is written back unchanged, also outside the range of the
  // clock's nanoseconds (1677 to 2262).
  ::setenv("TZ", "UTC", 1);
  for (const char* local : {"0000-01-01 00:00:00", "1677-09-21 00:12:43", "1969-12-31 23:59:58",
                            "2262-04-11 23:47:17", "2300-01-01 00:00:00", "9999-12-31 23:59:59"}) {
    auto unix = parseLocalDateTime(local);
    ASSERT_TRUE(unix) << local;
    std::string want = local;
    want[10] = 'T';
    EXPECT_EQ(formatRFC3339Local(*unix), want + "Z") << local;
    EXPECT_EQ(formatLocalDateTime(*unix), local);
  }
  ::unsetenv("TZ");
}

TEST_F(Log, LinesFromOutsideCannotForgeALineOrGrowWithoutBound) {
  FakeClock clock(std::chrono::system_clock::from_time_t(0));
  std::FILE* out = std::tmpfile();
  {
    Logger log(clock, out);
    ASSERT_TRUE(log.open(dir_ / "companion.log"));
    log.logf("처리 실패 {}: {}", "evil\n12:00:00 forged line.png", "a\r\tb\x1b");
    log.line(std::string(5000, 'x'));
    log.line(std::string(3000, '\n'));
  }
  std::fclose(out);
  auto text = *readFile(dir_ / "companion.log", 1 << 20);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" 처리 실패 evil\\n12:00:00 forged line.png: a\\r\\tb\\x1b")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(std::string(kLogLineChars, 'x') + "…"));
  EXPECT_TRUE(lines[2].ends_with("\\n\\n…")) << lines[2].substr(0, 40);
  for (const auto& l : lines) EXPECT_LE(l.size(), 20 + kLogLineChars + 3);
}

TEST(Text, ClipOnACharacterBoundary) {
  EXPECT_EQ(clipText("파티모집", 2), "파티…");
  EXPECT_EQ(clipText("파티", 2), "파티");
  EXPECT_EQ(clipText("ab\xff\xfe"
                     "cd",
                     3),
            "ab\xff…");  // a stray byte is one character
  EXPECT_EQ(clipText(std::string(400, 'a')).size(), kOutsideTextChars + 3);
  EXPECT_EQ(escapeControls("a\nb\x7f\\"), "a\\nb\\x7f\\");
}

TEST(JsonScan, MembersOfHostileDocuments) {
  // Wanted members by raw value; the last of a repeated name counts.
  auto m = jsonMembers(R"({"a":1,"b":{"x":[1,2]},"c":"\u0041","a":"two","skip":"\ud83d\ude00 1e400"})", 8,
                       {"a", "b", "c"});
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ(lastMember(*m, "a"), R"("two")");
  EXPECT_EQ(lastMember(*m, "b"), R"({"x":[1,2]})");
  EXPECT_EQ(jsonStringOf(*lastMember(*m, "c")), "A");

  struct {
    std::string text;
    const char* problem;  // empty: readable
  } cases[] = {
      {R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}", "nested too deeply"},
      {R"({"x":)" + std::string(7, '[') + std::string(7, ']') + "}", ""},
      {R"({"x":)" + std::string(8, '[') + std::string(8, ']') + "}", "nested too deeply"},
      // What is not JSON fails the read also where no one reads it.
      {R"({"ignored":"\ud83d\ude00 \u00e9","n":1e400,"m":-0.5e-400,"z":-0})", ""},
      {R"({"x":01})", "malformed number"},
      {R"({"x":[1.]})", "malformed number"},
      {R"({"x":1e})", "malformed number"},
      {R"({"x":-})", "malformed number"},
      {R"({"x":1.5.5})", "malformed number"},
      {R"({"x":.5})", "unexpected character"},
      {R"({"x":+1})", "unexpected character"},
      {R"({"x":"\ud800"})", "lone surrogate in a string"},
      {R"({"x":{"y":"a\udc00"}})", "lone surrogate in a string"},
      {R"({"x":"\ud800\u0041"})", "lone surrogate in a string"},
      {"{\"x\":\"\xff\"}", "invalid UTF-8 in a string"},
      {"{\"x\":\"\xed\xa0\x80\"}", "invalid UTF-8 in a string"},  // a surrogate written as UTF-8
      {"{\"x\":\"a\tb\"}", "control character in a string"},
      {R"({"x":"\q"})", "bad escape in a string"},
      {R"({"x":"\u12G4"})", R"(bad \u escape in a string)"},
      {R"({"\ud800":1})", "lone surrogate in a string"},
      {R"({"a":1,})", "expected a member name"},
      {R"({"a":1}{})", "text after the end of the value"},
      {R"({"a":1}x)", "unexpected character"},
      {R"({"a":"unterminated)", "unterminated string"},
      {R"([1,2])", "not a JSON object"},
      {"\xEF\xBB\xBF{}", ""},
      {"", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto got = jsonMembers(c.text, 8);
    if (*c.problem == '\0') {
      EXPECT_TRUE(got) << c.text.substr(0, 40) << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.text.substr(0, 40);
      EXPECT_NE(got.error().message().find(c.problem), std::string::npos) << got.error().message();
    }
  }

  // Values are only decoded when asked for, and then strictly.
  EXPECT_FALSE(jsonStringOf(R"("\ud800")"));
  EXPECT_FALSE(jsonStringOf("\"\xff\""));
  EXPECT_FALSE(jsonStringOf("\"a\nb\""));  // a raw line break
  EXPECT_EQ(jsonStringOf(R"("\ud83d\ude00\n")"), "\U0001F600\n");
  EXPECT_FALSE(jsonNumberOf("1e400"));
  EXPECT_FALSE(jsonNumberOf("01"));
  EXPECT_EQ(jsonNumberOf("-0.5e2"), -50.0);
  EXPECT_EQ(jsonIntegerOf("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(jsonIntegerOf("9223372036854775808"));
  EXPECT_FALSE(jsonIntegerOf("3.0"));
}

// A log over the limit keeps its last bytes from the first line start among them; smaller logs,
// and names that are no regular file, are left alone.
TEST_F(Log, AGrownLogKeepsItsEndFromALineStart) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string lines = "line-0000\nline-0001\nline-0002\nline-0003\nline-0004\n";  // 50 bytes
  const Case cases[] = {
      {"at the limit", lines.substr(0, 40), lines.substr(0, 40)},
      {"the kept end starts a line", "line-00\nline-01\nline-02\nline-03\nline-04\nline-05\n",
       "line-04\nline-05\n"},
      {"the kept end starts inside a line", lines, "line-0004\n"},
      {"an unfinished last line is kept", lines + "line-0005", "line-0005"},
      {"no line break in the kept end", "x\n" + std::string(60, 'y'), ""},
      {"one line break at the kept end's last byte", std::string(60, 'y') + "\n", ""},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "companion.log";
    ASSERT_TRUE(writeFileAtomic(file, c.before));
    auto dropped = trimLogFile(file, 40, 16);
    ASSERT_TRUE(dropped) << c.name << ": " << dropped.error().message();
    EXPECT_EQ(*dropped, c.before.size() - c.after.size()) << c.name;
    EXPECT_EQ(readFile(file, 1000).value_or("?"), c.after) << c.name;
  }

  EXPECT_EQ(trimLogFile(dir_ / "missing.log", 40, 16).value_or(99), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "missing.log"));
  fs::create_directories(dir_ / "folder.log");
  EXPECT_EQ(trimLogFile(dir_ / "folder.log", 40, 16).value_or(99), 0u);
}

// At the real sizes: a log past 5 MiB keeps its last MiB from a line start, what this start then
// logs follows it whole, and a process that already had the file open for appending (a second
// start running beside the first) goes on writing into the same file.
TEST_F(Log, ALogPastFiveMiBKeepsItsLastMiBAndTheNewLines) {
  const fs::path file = dir_ / "companion.log";
  std::string old;
  for (int i = 0; old.size() <= kLogTrimAt; ++i)
    old += fmt::format("2026-12-13 21:{:02}:{:02} 처리 완료 WoWScrnShot_{:06}.png: 12줄\n", i / 60 % 60,
                       i % 60, i);
  ASSERT_TRUE(writeFileAtomic(file, old));
  std::FILE* other = openAppend(file);
  ASSERT_NE(other, nullptr);

  auto dropped = trimLogFile(file);
  ASSERT_TRUE(dropped) << dropped.error().message();
  const std::string kept = readFile(file, 8u << 20).value_or("?");
  EXPECT_LE(kept.size(), kLogKeep);
  EXPECT_GT(kept.size(), kLogKeep - 100);
  EXPECT_EQ(*dropped, old.size() - kept.size());
  EXPECT_TRUE(old.ends_with(kept));
  EXPECT_EQ(old[old.size() - kept.size() - 1], '\n') << "the kept part begins at a line start";

  FakeClock clock(std::chrono::system_clock::from_time_t(1797208205));
  std::FILE* out = std::tmpfile();
  {
    Logger log(clock, out);
    ASSERT_TRUE(log.open(file));
    log.line("시작");
    std::fputs("the other process\n", other);
    std::fflush(other);
    log.line("끝");
  }
  std::fclose(out);
  std::fclose(other);
  const std::string after = readFile(file, 8u << 20).value_or("?");
  ASSERT_TRUE(after.starts_with(kept));
  const std::string added = after.substr(kept.size());
  EXPECT_NE(added.find(" 시작\n"), std::string::npos) << added;
  EXPECT_NE(added.find("the other process\n"), std::string::npos) << added;
  EXPECT_TRUE(added.ends_with(" 끝\n")) << added;
  EXPECT_EQ(trimLogFile(file).value_or(99), 0u) << "a kept log is left alone at the next start";
}

TEST_F(Log, UnopenableFileIsSilent) {
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  EXPECT_FALSE(log.open(dir_ / "no" / "such" / "companion.log"));
  log.line("still logged");
  EXPECT_GT(std::ftell(out), 0);
  std::fclose(out);
}

// The wait after the n-th failure in a row is the n-th entry; past the end the last one repeats.
TEST(Clock, BackoffStepsThenHoldsItsLastWait) {
  constexpr BackoffTable<3> table{
      {std::chrono::seconds(1), std::chrono::seconds(5), std::chrono::seconds(9)}};
  const struct {
    std::size_t failures;
    std::chrono::seconds wait;
  } cases[] = {{0, std::chrono::seconds(1)}, {1, std::chrono::seconds(1)}, {2, std::chrono::seconds(5)},
               {3, std::chrono::seconds(9)}, {4, std::chrono::seconds(9)}, {1000, std::chrono::seconds(9)}};
  for (const auto& c : cases) EXPECT_EQ(table.after(c.failures), c.wait) << c.failures;
}

// A deadline holds from when it is set until its point is reached; none holds nothing back.
TEST(Clock, DeadlineIsAheadUntilItsPoint) {
  const SteadyPoint at(std::chrono::hours(5));
  AtomicDeadline d;
  EXPECT_EQ(d.get(), std::nullopt);
  EXPECT_FALSE(d.ahead(at));
  d.set(at);
  EXPECT_EQ(d.get(), at);
  EXPECT_TRUE(d.ahead(at - std::chrono::nanoseconds(1)));
  EXPECT_FALSE(d.ahead(at));
  EXPECT_FALSE(d.ahead(at + std::chrono::hours(1)));
  d.clear();
  EXPECT_EQ(d.get(), std::nullopt);
  EXPECT_FALSE(d.ahead(SteadyPoint(std::chrono::nanoseconds(1))));
}

TEST(Clock, SystemSleepEndsOnStop) {
  SystemClock clock;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleepFor(std::chrono::hours(1), stop.get_token()));
  EXPECT_TRUE(clock.sleepFor(std::chrono::milliseconds(120), std::stop_token{}));
  // A stop from another task ends a long sleep, as quitting ends the loops.
  std::atomic<bool> slept{true};
  {
    std::jthread sleeper([&](std::stop_token token) { slept = clock.sleepFor(std::chrono::hours(1), token); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(slept);
  FakeClock fake(TimePoint{});
  EXPECT_TRUE(fake.sleepFor(30s, std::stop_token{}));
  EXPECT_EQ(fake.now(), TimePoint{} + 30s);
}

// What the kernel says of the calling thread: its scheduling policy and its I/O class.
struct ThreadPriority {
  int policy;
  long ioClass;
};
ThreadPriority kernelPriority() {
  const long io = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, 0);
  return {sched_getscheduler(0), io < 0 ? -1 : io >> 13};
}
constexpr long kIOClassIdle = 3;

TEST(Priority, BackgroundThreadsRunIdleAndTheCallerKeepsItsPriority) {
  const ThreadPriority before = kernelPriority();
  ASSERT_NE(before.policy, SCHED_IDLE) << "the test runner itself must not be idle";

  ThreadPriority worker{}, child{};
  bool entered = false, reported = false;
  std::thread([&] {
    entered = enterBackgroundPriority();
    worker = kernelPriority();
    reported = atBackgroundPriority();
    // A thread it starts (libcurl's resolver, say) inherits the priority.
    std::thread([&] { child = kernelPriority(); }).join();
  }).join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(reported);
  EXPECT_EQ(worker.policy, SCHED_IDLE);
  EXPECT_EQ(worker.ioClass, kIOClassIdle);
  EXPECT_EQ(child.policy, SCHED_IDLE);

  // Work handed off from a normal thread runs idle; the thread that handed it off does not.
  const auto seen = runAtBackgroundPriority([] { return kernelPriority(); });
  EXPECT_EQ(seen.policy, SCHED_IDLE);
  EXPECT_EQ(seen.ioClass, kIOClassIdle);
  EXPECT_EQ(kernelPriority().policy, before.policy);
  EXPECT_EQ(kernelPriority().ioClass, before.ioClass);
  EXPECT_FALSE(atBackgroundPriority());

  // An exception thrown by the handed-off work reaches the caller.
  EXPECT_THROW(runAtBackgroundPriority([] { throw std::runtime_error("work failed"); }), std::runtime_error);
}

// The group owns what it starts: a task that has ended is joined when the next one starts, and
// one still running when the group goes is asked to stop and waited for, never left behind.
TEST(TaskGroup, EveryTaskIsJoinedAndAskedToStopAtTheEnd) {
  std::mutex mu;
  std::condition_variable_any cv;
  bool firstDone = false, stopSeen = false;
  std::atomic<int> ended{0};
  {
    TaskGroup tasks;
    ASSERT_TRUE(tasks.start([&](std::stop_token) {
      std::lock_guard lock(mu);
      firstDone = true;
      ++ended;
      cv.notify_all();
    }));
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return firstDone; }));
    }
    // Runs until its stop is requested: only the group's end does that.
    ASSERT_TRUE(tasks.start([&](std::stop_token stop) {
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      stopSeen = stop.stop_requested();
      ++ended;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ended.load(), 1) << "the second task waits for its stop";
  }
  EXPECT_EQ(ended.load(), 2) << "the group waited for the task still running";
  std::lock_guard lock(mu);
  EXPECT_TRUE(stopSeen);
}

}  // namespace
}  // namespace qc
