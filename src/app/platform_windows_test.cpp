// The Windows platform under a real Windows API (Wine in CI): the named mutex, hidden child
// processes with the registry tool and a scripted stand-in for PowerShell, and Korean folder
// names.

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "app/platform.h"
#include "app/platform_windows.h"
#include "app/screenshots_dir.h"
#include "base/arguments.h"
#include "base/paths.h"
#include "base/wide_windows.h"
#include "status/config.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

// This test program doubles as the scripted child: when QC_TEST_CHILD is set it does what the
// variable says before GoogleTest starts, and exits.
//   args   prints its arguments one a line, as the program reads them (UTF-8)
//   print  prints QC_TEST_CHILD_OUTPUT
//   appdir prints appDir()
// and exits with QC_TEST_CHILD_EXIT (0 when unset).
std::wstring envText(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

const bool kChildDone = [] {
  const std::wstring mode = envText(L"QC_TEST_CHILD");
  if (mode.empty()) return false;
  std::string out;
  if (mode == L"args") {
    for (const std::string& a : programArguments(__argc, __argv)) out += a + "\n";
  } else if (mode == L"print") {
    out = narrow(envText(L"QC_TEST_CHILD_OUTPUT"));
  } else if (mode == L"appdir") {
    out = appDir();
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  ExitProcess(static_cast<UINT>(_wtoi(envText(L"QC_TEST_CHILD_EXIT").c_str())));
}();

// Sets the child's instructions for the life of the object.
class ChildScript {
 public:
  ChildScript(const std::string& mode, const std::string& output = "", int exitCode = 0) {
    SetEnvironmentVariableW(L"QC_TEST_CHILD", widen(mode).c_str());
    SetEnvironmentVariableW(L"QC_TEST_CHILD_OUTPUT", widen(output).c_str());
    SetEnvironmentVariableW(L"QC_TEST_CHILD_EXIT", std::to_wstring(exitCode).c_str());
  }
  ~ChildScript() {
    for (const wchar_t* name : {L"QC_TEST_CHILD", L"QC_TEST_CHILD_OUTPUT", L"QC_TEST_CHILD_EXIT"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
  }
};

std::wstring thisProgram() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::wstring(buf, n);
}

// A fresh folder under the temporary folder, with a Korean name, removed afterwards.
class KoreanDir {
 public:
  KoreanDir() {
    path_ = fs::temp_directory_path() / pathFromUTF8("qc 한글 폴더 " + std::to_string(GetCurrentProcessId()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~KoreanDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(SingleInstance, ASecondHolderInTheSessionIsRefusedUntilTheFirstLetsGo) {
  {
    SingleInstance first;
    ASSERT_TRUE(first.acquire());
    SingleInstance second;
    EXPECT_FALSE(second.acquire()) << "the mutex exists: another instance runs";
  }
  SingleInstance again;
  EXPECT_TRUE(again.acquire()) << "the mutex went with its last handle";
}

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\\"slash", "C:\\Program Files\\",
      "한글 폴더", pickFolderScript("Bob's \"folder\" \\ here"),
  };
  std::vector<std::wstring> wide;
  std::string want;
  for (const auto& a : args) {
    wide.push_back(widen(a));
    want += a + "\n";
  }
  ChildScript script("args");
  auto r = runHidden(thisProgram(), wide);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0u);
  EXPECT_EQ(r->output, want);
}

TEST(ChildProcess, ExitStatusAndOutputAreReported) {
  ChildScript script("print", "out", 3);
  auto r = runHidden(thisProgram(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 3u);
  EXPECT_EQ(r->output, "out");
  EXPECT_FALSE(runHidden(systemProgram(L"no-such-program.exe"), {}));
  EXPECT_FALSE(runHidden(L"", {}));
}

TEST(PickFolder, ThePowerShellAnswerIsTrimmedAndAFailureGivesNothing) {
  {
    ChildScript script("args");
    // The script goes to PowerShell as the argument after the switches.
    EXPECT_EQ(pickFolderWith(thisProgram(), "it's"),
              "-NoProfile\n-STA\n-Command\n" + pickFolderScript("it's"));
  }
  {
    ChildScript script("print", "  C:\\게임\\World of Warcraft\\_retail_\\Screenshots \r\n");
    EXPECT_EQ(pickFolderWith(thisProgram(), "x"), "C:\\게임\\World of Warcraft\\_retail_\\Screenshots");
  }
  {
    ChildScript script("print", "", 0);
    EXPECT_EQ(pickFolderWith(thisProgram(), "x"), "") << "cancelled";
  }
  {
    ChildScript script("print", "C:\\somewhere", 1);
    EXPECT_EQ(pickFolderWith(thisProgram(), "x"), "") << "PowerShell failed";
  }
  EXPECT_EQ(pickFolderWith(systemProgram(L"no-such-powershell.exe"), "x"), "");
}

// The registry of the Windows under test, changed through the real registry tool.
class Registry : public ::testing::Test {
 protected:
  static constexpr const char* kKey64 = "HKLM\\SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft";
  static constexpr const char* kKey = "HKLM\\SOFTWARE\\Blizzard Entertainment\\World of Warcraft";

  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* key : {kKey64, kKey}) reg({"delete", key, "/f"});
  }
  static bool reg(const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const auto& a : args) wide.push_back(widen(a));
    auto r = runHidden(systemProgram(L"reg.exe"), wide);
    return r && r->exitCode == 0;
  }
  static void setInstallPath(const char* key, const std::string& value) {
    ASSERT_TRUE(reg({"add", key, "/v", "InstallPath", "/t", "REG_SZ", "/d", value, "/f"}));
  }
};

TEST_F(Registry, TheInstallPathComesFromTheFirstKeyThatHoldsIt) {
  EXPECT_EQ(registryInstallPath(), "") << "no key";
  setInstallPath(kKey, "D:\\Games\\World of Warcraft");
  EXPECT_EQ(registryInstallPath(), "D:\\Games\\World of Warcraft") << "the second key alone";
  setInstallPath(kKey64, "C:\\Program Files (x86)\\World of Warcraft\\");
  EXPECT_EQ(registryInstallPath(), "C:\\Program Files (x86)\\World of Warcraft\\") << "the 32-bit view first";
  ASSERT_TRUE(reg({"delete", kKey64, "/v", "InstallPath", "/f"}));
  EXPECT_EQ(registryInstallPath(), "D:\\Games\\World of Warcraft") << "a key without the value is passed over";
}

TEST(RegistryTool, APlantedCopyInTheWorkingFolderNeverRuns) {
  KoreanDir dir;
  // A stand-in that would answer with a path of its own, in the working folder and named reg.exe.
  ASSERT_TRUE(CopyFileW(thisProgram().c_str(), (dir.path() / L"reg.exe").c_str(), FALSE));
  ChildScript script("print", "InstallPath    REG_SZ    C:\\planted\r\n");
  wchar_t old[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
  std::string got = registryInstallPath();
  SetCurrentDirectoryW(old);
  EXPECT_NE(got, "C:\\planted");
}

TEST(KoreanPaths, TheApplicationFolderAndTheScreenshotsFolderKeepTheirNames) {
  KoreanDir dir;
  const fs::path exe = dir.path() / L"companion.exe";
  ASSERT_TRUE(CopyFileW(thisProgram().c_str(), exe.c_str(), FALSE));
  ChildScript script("appdir");
  auto r = runHidden(exe.native(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(pathFromUTF8(r->output), dir.path()) << r->output;
  EXPECT_NE(r->output.find("한글 폴더"), std::string::npos);

  const fs::path shots = dir.path() / pathFromUTF8("World of Warcraft") / "_retail_" / pathFromUTF8("Screenshots");
  fs::create_directories(shots);
  SearchRoots roots;
  roots.home = dir.path();
  EXPECT_EQ(findScreenshotsDir(roots), pathText(shots));
  EXPECT_TRUE(isDir(pathFromUTF8(findScreenshotsDir(roots))));
}

TEST(Environment, EmptyIsToldApartFromMissingAndReachesChildren) {
  ProcessEnvironment env;
  env.set("QC_TEST_EMPTY", "");
  EXPECT_EQ(env.get("QC_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env.get("QC_TEST_NEVER_SET"), std::nullopt);
  env.set("QC_TEST_CHILD_OUTPUT", "값 ✓");
  EXPECT_EQ(env.get("QC_TEST_CHILD_OUTPUT"), std::optional<std::string>("값 ✓"));
  EXPECT_STREQ(std::getenv("QC_TEST_CHILD_OUTPUT") != nullptr ? "set" : "unset", "set")
      << "libraries that read the C library's copy see it too";
  SetEnvironmentVariableW(L"QC_TEST_CHILD", L"print");
  auto r = runHidden(thisProgram(), {});
  SetEnvironmentVariableW(L"QC_TEST_CHILD", nullptr);
  SetEnvironmentVariableW(L"QC_TEST_CHILD_OUTPUT", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "값 ✓");
}

TEST(HomeDir, IsTheProfileFolder) {
  const std::string home = homeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(isDir(pathFromUTF8(home)));
  EXPECT_EQ(pathFromUTF8(home), fs::path(envText(L"USERPROFILE")));
}

TEST(Alert, AQuitClosesAMessageStillOpen) {
  // A quit while a message box waits for the user, and one that comes before the box appears:
  // both end the task, so that the program's quit never waits for a click.
  for (auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(500)}) {
    SCOPED_TRACE(delay.count());
    std::stop_source stop;
    std::atomic<bool> ended{false};
    std::jthread box([&](std::stop_token) {
      alertUntil("시험 메시지", stop.get_token());
      ended = true;
    });
    std::this_thread::sleep_for(delay);
    stop.request_stop();
    for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ended.load());
    if (!ended) {
      // Leave no box behind for the tests that follow.
      HWND w = FindWindowW(nullptr, L"Quillmaren Companion");
      if (w != nullptr) PostMessageW(w, WM_CLOSE, 0, 0);
    }
  }
}

TEST(StartAtLogin, TheRunValueStartsThisExecutableInTheBackground) {
  EXPECT_EQ(runValueText(L"C:\\게임 도구\\quillmaren-companion.exe"),
            L"\"C:\\게임 도구\\quillmaren-companion.exe\" --background");

  const bool before = startsAtLogin();
  ASSERT_TRUE(setStartAtLogin(true));
  EXPECT_TRUE(startsAtLogin());
  wchar_t value[2048] = {};
  DWORD size = sizeof(value);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         L"Quillmaren Companion", RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_EQ(std::wstring(value), runValueText(exe));

  ASSERT_TRUE(setStartAtLogin(false));
  EXPECT_FALSE(startsAtLogin());
  EXPECT_TRUE(setStartAtLogin(false)) << "removing what is not there is no failure";
  if (before) setStartAtLogin(true);
}

TEST(Executable, CarriesItsIconAndManifest) {
  // A cross build runs its tests under Wine, which sees this machine's root as drive Z:.
  std::string bin = QC_BIN_DIR;
  if (bin.starts_with("/")) bin = "Z:" + bin;
  const fs::path exe = pathFromUTF8(bin) / "quillmaren-companion.exe";
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(m, nullptr) << pathText(exe);
  EXPECT_NE(FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr) << "icon group 1";
  HRSRC res = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(res, nullptr) << "manifest";
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(m, res))), SizeofResource(m, res));
  for (const char* want : {"<dpiAwareness", ">permonitorv2,system<", "level=\"asInvoker\"",
                           "Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(manifest.find(want), std::string::npos) << want;
  }
  FreeLibrary(m);
}

TEST(Executable, CarriesItsVersionRecord) {
  std::string bin = QC_BIN_DIR;
  if (bin.starts_with("/")) bin = "Z:" + bin;
  const std::wstring exe = (pathFromUTF8(bin) / "quillmaren-companion.exe").wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version record";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The numbers and the texts both say the program's version.
  const std::string version = kVersion;
  EXPECT_EQ(fmt::format("{}.{}.{}", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                        HIWORD(fixed->dwProductVersionLS)),
            version);
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  const std::pair<const wchar_t*, std::string> texts[] = {
      {L"ProductName", "Quillmaren Companion"},
      {L"FileDescription", "Quillmaren Companion"},
      {L"CompanyName", "Quillmaren"},
      {L"ProductVersion", version},
      {L"FileVersion", version},
  };
  for (const auto& [name, want] : texts) {
    wchar_t* text = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041204B0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &len))
        << narrow(name);
    EXPECT_EQ(narrow(text), want) << narrow(name);
  }
}

}  // namespace
}  // namespace qc
