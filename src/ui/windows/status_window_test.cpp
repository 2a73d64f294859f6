// The status window's Windows layer where no WebView2 runtime exists (Wine in CI): sizing, the
// window procedure on a plain window of the shell's class, the window search, the runtime's
// registry lookup, and the decision that leaves the program in the tray alone.

#include "ui/windows/status_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/state.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/wide_windows.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "ui/page.h"
#include "ui/window_search.h"
#include "ui/windowguard.h"

namespace qc {
namespace {

// The clock the windows made here wait on.
SystemClock wallClock;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs this thread's messages until `done` holds; false after 10 s.
template <class Pred>
bool pumpUntil(Pred done) {
  // Up to 1000 rounds with a 10 ms sleep in each make the 10 s limit. The condition is tested
  // before a round, so one that already holds returns without touching the queue.
  for (int i = 0; i < 1000 && !done(); ++i) {
    MSG msg;
    // A null window takes messages for every window of this thread, among them the
    // kShowWindowMessage that Show posts. Without this loop that message would stay queued and the
    // window would never appear.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!done()) Sleep(10);
  }
  // Asked once more, so that a condition met by the very last round still counts.
  return done();
}

std::wstring titleOf(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

// The size is multiplied by the DPI before the division by 96: 620 * 120 / 96 = 775. Dividing
// first would turn 120 / 96 into 1 and lose the scaling.
TEST(StatusWindowSize, ScalesWithTheSystemDPI) {
  struct Case {
    unsigned dpi;
    ClientSize size;
  };
  // The row with DPI 0 must give the same size as 96, since statusWindowSize replaces 0 before it
  // calculates.
  for (const Case& c : {Case{96, {480, 620}}, Case{120, {600, 775}}, Case{144, {720, 930}},
                        Case{0, {480, 620}}, Case{192, {960, 1240}}}) {
    EXPECT_EQ(statusWindowSize(c.dpi), c.size) << c.dpi;
  }
  // The value depends on the machine, so only the lower bound is checked: systemDPI falls back to
  // 96 when the function is missing or answers 0.
  EXPECT_GT(systemDPI(), 0u);
}

TEST(StatusWindowSize, TheFixedSizeHintGivesTheClientSizeWithoutResizeFrameOrMaximiseBox) {
  const ClientSize size = statusWindowSize(120);
  // Made at 300 by 200, so the 600 by 775 measured below can only come from setFixedClientSize.
  HWND w = createShellWindow({kStatusWindowTitle, 300, 200, {}});
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindowVisible(w)) << "the shell shows the window when it makes it";
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  EXPECT_EQ(std::wstring(cls), L"webview");

  setFixedClientSize(w, size.width, size.height);
  RECT client{};
  GetClientRect(w, &client);
  // The client area is measured, not the outer window: the page fills the client area, and the
  // title bar and borders come on top of it.
  EXPECT_EQ(client.right - client.left, 600);
  EXPECT_EQ(client.bottom - client.top, 775);
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  // Minimising has to stay possible; only resizing and maximising are taken away.
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  DestroyWindow(w);
}

// Closing hides the window; only the first close ever, across runs, shows the tray notice.
TEST(StatusWindow, CloseHidesAndTheTrayNoticeComesOnceEver) {
  // One folder serves both runs, so what the first run stores about the notice is there for the
  // second StateFile to load.
  testing::TempDir dir;
  FakeClock clock(TimePoint{std::chrono::seconds(1797206700)});
  std::vector<std::string> notices;
  std::map<int, HWND> windows;

  for (int run = 1; run <= 2; ++run) {
    StateFile state(dir.path(), clock);  // a new run reads the state anew
    state.loadState();
    HWND w = createShellWindow({kStatusWindowTitle, 480, 620, {}});
    ASSERT_NE(w, nullptr);
    windows[run] = w;
    {
      // No web view is passed, so view_ is null: proc skips closeView on a close, and showNow goes
      // straight to showing the window without reopenView. The inner scope ends this object while
      // the window itself lives on.
      WebWindow window(
          w, [&] { return state.firstTrayNotice(); },
          [&](const std::string& text) { notices.push_back(text); });
      for (int close = 1; close <= 2; ++close) {
        // Sent from the window's own thread, the message runs proc before SendMessageW returns, so
        // the checks below need no message loop.
        SendMessageW(w, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(w)) << "a close only hides the window";
        EXPECT_FALSE(IsWindowVisible(w)) << "run " << run << " close " << close;

        // Shown again from another task, as the tray's event loop does.
        std::thread([&] { window.Show(); }).join();
        // The join only ensures that the message was posted. The window is shown when this thread
        // dispatches it and proc calls showNow.
        EXPECT_TRUE(pumpUntil([&] { return IsWindowVisible(w) != 0; }))
            << "run " << run << " close " << close;
      }
      // Messages other than a close reach the window's own procedure.
      SetWindowTextW(w, L"제목 확인");
      // Setting a title sends WM_SETTEXT, which proc does not handle itself and passes to
      // origProc_. A procedure that dropped it would leave the old title.
      EXPECT_EQ(titleOf(w), L"제목 확인");
    }
    // Without the status window's procedure a close is the ordinary one again.
    SendMessageW(w, WM_CLOSE, 0, 0);
    // The destructor put the earlier procedure back and removed the window property, so this close
    // destroys the window instead of hiding it.
    EXPECT_FALSE(IsWindow(w));
  }
  // Two runs with two closes each make four closes, yet one notice: firstTrayNotice answers true
  // only for the first of them.
  EXPECT_THAT(notices, ElementsAre(kTrayNoticeMessage));
}

TEST(StatusWindow, AFailingNoticeStillHidesTheWindow) {
  HWND w = createShellWindow({kStatusWindowTitle, 480, 620, {}});
  ASSERT_NE(w, nullptr);
  {
    // The notice is due and showing it throws. proc hides the window before it calls either
    // function and catches everything, so the exception never leaves the window procedure.
    WebWindow window(
        w, [] { return true; }, [](const std::string&) { throw std::runtime_error("no box"); });
    // The 0 says that the close was handled; it must come back on the failing path too.
    EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindowVisible(w));
  }
  // Without a web view the WebWindow does not own the window, so the test destroys it.
  DestroyWindow(w);
}

TEST(StatusWindow, TheSearchFindsItBringsItForwardAndRetiresIt) {
  // A window of the same class with another title: the search has to pass over it and return the
  // status window.
  HWND other = createShellWindow({L"다른 창", 200, 200, {}});
  HWND w = createShellWindow({kStatusWindowTitle, 480, 620, {}});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ourWindow(false), reinterpret_cast<std::uintptr_t>(w));
  EXPECT_EQ(ourWindow(true), reinterpret_cast<std::uintptr_t>(w));

  // A minimised window still counts as visible to IsWindowVisible, so the IsIconic check below is
  // the one that proves the window was restored.
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(focusRunningWindow());
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_FALSE(IsIconic(w));

  // Retiring hides the window and empties its title but does not destroy it. With the title gone
  // the search no longer matches it, so a later start cannot bring a half-made window to the
  // front.
  retireStrayWindow();
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(titleOf(w), L"");
  EXPECT_EQ(ourWindow(false), 0u);
  EXPECT_FALSE(focusRunningWindow());
  // Both windows belong to the test and are destroyed here, so that they do not outlast it in this
  // process.
  DestroyWindow(w);
  DestroyWindow(other);
}

// A registry of (root, key, value) → text for the lookup.
struct ScriptedRegistry {
  // The root is part of the map's key, so the same key path can hold different texts for the
  // machine and for the user. Names must match exactly, case included, unlike in the real
  // registry.
  std::map<std::tuple<HKEY, std::wstring, std::wstring>, std::wstring> values;
  std::optional<std::wstring> operator()(HKEY root, const std::wstring& key,
                                         const std::wstring& value) const {
    // A missing entry gives no value, while a stored empty text comes back as an empty string. The
    // lookup has to treat the two alike, and the version cases below include both.
    auto it = values.find({root, key, value});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// The version is read from the value "pv" under this key.
const std::wstring kClient =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The runtime's folder is read from the value "EBWebView" under this key, separately from the
// version.
const std::wstring kState =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

TEST(WebViewRuntime, TheVersionComesFromTheUpdatersClientKeyMachineFirst) {
  const HKEY M = HKEY_LOCAL_MACHINE, U = HKEY_CURRENT_USER;
  struct Case {
    std::map<std::tuple<HKEY, std::wstring, std::wstring>, std::wstring> values;
    std::string version;  // empty: none
  };
  const Case cases[] = {
      {{}, ""},
      {{{{M, kClient, L"pv"}, L"131.0.2903.70"}, {{U, kClient, L"pv"}, L"120.0.1.1"}}, "131.0.2903.70"},
      {{{{U, kClient, L"pv"}, L"131.0.2903.70"}}, "131.0.2903.70"},
      // "0.0.0.0" is what the updater leaves after an uninstall; an empty value is none too.
      {{{{M, kClient, L"pv"}, L"0.0.0.0"}, {{U, kClient, L"pv"}, L""}}, ""},
      {{{{M, kClient, L"pv"}, L"0.0.0.0"}, {{U, kClient, L"pv"}, L"130.0.1.2"}}, "130.0.1.2"},
      // Not a version: it would become part of a path.
      {{{{M, kClient, L"pv"}, L"..\\..\\Temp"}}, ""},
      {{{{M, kClient, L"location"}, L"131.0.2903.70"}}, ""},
  };
  for (const Case& c : cases) {
    const Result<std::string> v = installedWebViewVersion(ScriptedRegistry{c.values});
    // An empty expected version means that the lookup must fail, with the message that
    // openStatusWindow later puts into its log line.
    if (c.version.empty()) {
      ASSERT_FALSE(v) << *v;
      EXPECT_EQ(v.error().message(), "설치된 WebView2 런타임을 레지스트리에서 찾지 못했습니다");
    } else {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(*v, c.version);
    }
  }
}

TEST(WebViewRuntime, TheRuntimeDllIsWhereTheUpdaterSaysElseInTheStandardFolder) {
  const HKEY M = HKEY_LOCAL_MACHINE, U = HKEY_CURRENT_USER;
  // The recorded folder is only the base; the lookup appends this relative path to reach the DLL.
  const fs::path inside = fs::path(L"EBWebView") / L"x64" / L"EmbeddedBrowserWebView.dll";
  const fs::path machine = fs::path(L"C:\\Runtime\\131");
  const fs::path user = fs::path(L"C:\\Users\\플레이어\\AppData\\Local\\Runtime\\131");
  ScriptedRegistry both{
      {{{M, kState, L"EBWebView"}, machine.wstring()}, {{U, kState, L"EBWebView"}, user.wstring()}}};

  // Makes the file check from a list of paths. The list is captured by copy because the parameter
  // is gone by the time the lookup calls the returned function.
  auto present = [](std::vector<fs::path> files) {
    return [files](const fs::path& p) { return std::find(files.begin(), files.end(), p) != files.end(); };
  };
  // Both files exist, so the order of the roots decides and the machine's runtime wins.
  auto dll = webViewRuntimeDll(both, "131.0.2903.70", present({machine / inside, user / inside}));
  ASSERT_TRUE(dll) << dll.error().message();
  EXPECT_EQ(*dll, machine / inside);

  // The machine's folder is still recorded but its DLL is absent, so the lookup moves on to the
  // user's. A registry entry alone is not enough.
  dll = webViewRuntimeDll(both, "131.0.2903.70", present({user / inside}));
  ASSERT_TRUE(dll) << dll.error().message();
  EXPECT_EQ(*dll, user / inside);

  // Nothing recorded: the standard installation folder of that version.
  const fs::path standard =
      fs::path(L"Microsoft") / L"EdgeWebView" / L"Application" / L"131.0.2903.70" / inside;
  // The folder above "Microsoft" differs between machines, so any path with the right ending is
  // accepted. The leading backslash makes "Microsoft" match as a whole folder name.
  dll = webViewRuntimeDll(ScriptedRegistry{}, "131.0.2903.70", [&](const fs::path& p) {
    return p.wstring().ends_with(L"\\" + standard.wstring());
  });
  ASSERT_TRUE(dll) << dll.error().message();
  EXPECT_TRUE(dll->wstring().ends_with(standard.wstring())) << dll->string();

  // Folders are recorded but no file exists anywhere, the standard folder included, so the result
  // is an error naming the version that was looked for.
  dll = webViewRuntimeDll(both, "131.0.2903.70", present({}));
  ASSERT_FALSE(dll);
  EXPECT_EQ(dll.error().message(),
            "WebView2 런타임 131.0.2903.70 의 EmbeddedBrowserWebView.dll 을 찾지 못했습니다");
}

TEST(WebViewRuntime, TheRegistryIsReadAsText) {
  // The process id gives this run a subkey of its own below the test key.
  const std::wstring key = L"Software\\QuillmarenCompanionTest\\" + std::to_wstring(GetCurrentProcessId());
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  const std::wstring text = L"131.0.2903.70";
  // The size is in bytes and includes the terminating zero: 13 characters and the zero, at 2 bytes
  // each, make 28.
  RegSetValueExW(h, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  const DWORD number = 7;
  // A number under a text lookup: it must be reported as no value, not have its bytes read as
  // characters.
  RegSetValueExW(h, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  // Stored without its terminating zero, as some writers do.
  const std::wstring bare = L"폴더";
  // Two characters, 4 bytes and no zero. The reader must take the length from the stored size: it
  // may neither cut off the last character nor read on past the data.
  RegSetValueExW(h, L"bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare.data()),
                 static_cast<DWORD>(bare.size() * sizeof(wchar_t)));
  RegCloseKey(h);

  EXPECT_EQ(readRegistryText(HKEY_CURRENT_USER, key, L"pv"), std::optional<std::wstring>(text));
  EXPECT_EQ(readRegistryText(HKEY_CURRENT_USER, key, L"bare"), std::optional<std::wstring>(bare));
  EXPECT_EQ(readRegistryText(HKEY_CURRENT_USER, key, L"number"), std::nullopt);
  EXPECT_EQ(readRegistryText(HKEY_CURRENT_USER, key, L"missing"), std::nullopt);
  // A key that does not exist gives the same answer as a missing value, so callers have one case
  // to handle.
  EXPECT_EQ(readRegistryText(HKEY_CURRENT_USER, key + L"\\none", L"pv"), std::nullopt);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuillmarenCompanionTest");
}

// 2026-12-14 00:05:00 UTC.
constexpr TimePoint kNow{std::chrono::seconds(1797206700)};

// Runs openStatusWindow with a real guard and log in a folder of its own, and keeps what can be
// seen from outside: the log lines, the notices, the DLLs for which a window was asked, and the
// guard's record on disk.
class OpenStatusWindow : public ::testing::Test {
 protected:
  OpenStatusWindow() : out_(std::tmpfile()), log_(clock_, out_) {}
  ~OpenStatusWindow() override { std::fclose(out_); }

  // The window maker notes the DLL and returns null, so open never yields a window. made_ tells
  // whether the decision got as far as making one.
  std::unique_ptr<WebWindow> open(const RegistryRead& registry) {
    return openStatusWindow(
        guard_, log_, kNow, [&](const std::string& text) { notices_.push_back(text); }, registry,
        [&](const fs::path& dll) {
          made_.push_back(dll);
          return std::unique_ptr<WebWindow>();
        });
  }
  bool recordExists() { return fs::exists(guard_.windowAttemptFile()); }
  std::vector<std::string> lines() { return testing::logLines(out_); }

  // The order of these members matters, as they are built from top to bottom: log_ needs clock_
  // and out_, and guard_ needs dir_ and log_.
  testing::TempDir dir_;
  FakeClock clock_{kNow};
  std::FILE* out_;
  Logger log_;
  WindowGuard guard_{dir_.path(), log_};
  std::vector<std::string> notices_;
  std::vector<fs::path> made_;
};

// This machine's own registry: no runtime is installed under Wine.
TEST_F(OpenStatusWindow, WithoutARuntimeTheTrayRunsAloneAndTheRecordIsCleared) {
  EXPECT_EQ(open(readRegistryText), nullptr);
  // The text in brackets is the error of the version lookup, carried into the log through the
  // failure string.
  EXPECT_THAT(lines(),
              ElementsAre("WebView2 런타임이 없어 창 없이 트레이로만 실행합니다 (설치된 WebView2 런타임을 "
                          "레지스트리에서 찾지 못했습니다)"));
  EXPECT_FALSE(recordExists()) << "the next start tries the window again";
  EXPECT_TRUE(made_.empty());
  // A missing runtime is handled with a log line alone; the user gets no message box.
  EXPECT_TRUE(notices_.empty());
}

TEST_F(OpenStatusWindow, AWindowThatCannotBeMadeIsLoggedAndCleared) {
  // Version and folder are both recorded, so the outcome depends only on whether the DLL exists
  // below dir_.
  const ScriptedRegistry registry{{{{HKEY_CURRENT_USER, kClient, L"pv"}, L"131.0.2903.70"},
                                   {{HKEY_CURRENT_USER, kState, L"EBWebView"}, dir_.path().wstring()}}};
  // The runtime's DLL is missing: no window is attempted.
  EXPECT_EQ(open(registry), nullptr);
  EXPECT_TRUE(made_.empty());
  // With the DLL in place the window is asked for, and fails.
  fs::create_directories(dir_.path() / "EBWebView" / "x64");
  // The content does not matter here: openStatusWindow asks only whether this is a regular file,
  // and the fixture's window maker never loads it.
  std::ofstream(dir_.path() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
  EXPECT_EQ(open(registry), nullptr);
  EXPECT_THAT(made_, ElementsAre(dir_.path() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"));
  // A missing DLL and a failed window log the same line, because only the missing version fills in
  // a reason of its own.
  EXPECT_THAT(lines(), ElementsAre("창을 만들지 못해 트레이로만 실행합니다",
                                   "창을 만들지 못해 트레이로만 실행합니다"));
  EXPECT_FALSE(recordExists());
}

TEST_F(OpenStatusWindow, AfterTwoKilledStartsTheGuardKeepsTheWindowShutAndTellsOnce) {
  // Two attempts are on record, the last one hour before kNow and so within the 24 hours for which
  // the guard keeps the window shut.
  ASSERT_TRUE(writeFileAtomic(guard_.windowAttemptFile(),
                              windowAttemptJSON({"0.11.4", 2, kNow - std::chrono::hours(1), false})));
  EXPECT_EQ(open(readRegistryText), nullptr);
  // The second call meets the same record. It logs the same line again but must not repeat the
  // notice.
  EXPECT_EQ(open(readRegistryText), nullptr);
  const std::vector<std::string> logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  // This is the guard's line and not the one about a missing runtime, although the registry read
  // here has none: the guard decides before the registry is asked.
  EXPECT_THAT(logged[0], HasSubstr("창을 띄우다 2번 연속 종료된 흔적이 있어 트레이로만 실행합니다 ("));
  EXPECT_EQ(logged[0], logged[1]);
  EXPECT_THAT(notices_, ElementsAre(kTrayOnlyMessage));
  EXPECT_TRUE(recordExists()) << "the record stays until 24 hours have passed or it is deleted";
  EXPECT_TRUE(made_.empty());
}

// The stand-in runtime built beside this test program (tests/fake-webview/EBWebView/x64), and
// what the window did with it.
class FakeRuntime {
 public:
  FakeRuntime() {
    wchar_t self[MAX_PATH] = {};
    // A null module gives the path of the test program itself, so the DLL is found whatever the
    // current folder is.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    dll = fs::path(self).parent_path() / L"fake-webview" / L"EBWebView" / L"x64" /
          L"EmbeddedBrowserWebView.dll";
    // Windows counts loads per module, so a window given the same path works with this very copy.
    // Holding it here keeps the recorded flags readable after the window has let go of the
    // runtime.
    module_ = LoadLibraryW(dll.c_str());
    mode("");
  }
  ~FakeRuntime() {
    // Also reached when an assertion ends a test early, so a failing mode does not leak into the
    // next test.
    mode("");
    if (module_ != nullptr) FreeLibrary(module_);
  }
  bool loaded() const { return module_ != nullptr; }
  // "" works, "fail" fails the environment, "silent" never answers, "late-script" confirms the
  // bridge's script late, "silent-script" never confirms it.
  static void mode(const char* m) { _putenv_s("QC_FAKE_WEBVIEW", m); }
  // Looks up the DLL's export and calls it at once, which needs a loaded module: tests assert
  // loaded() before they use this, flag or post.
  std::string text(const char* name) const {
    return narrow(reinterpret_cast<const wchar_t* (*)(const char*)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "fakeWebViewText")))(name));
  }
  // The wide return type also has room for a window handle, as "parent" is compared with one.
  long long flag(const char* name) const {
    return reinterpret_cast<long long (*)(const char*)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "fakeWebViewFlag")))(name);
  }
  // Plays the page sending a web message. False means that nothing listens, as after a close to
  // the tray.
  bool post(const std::string& message) const {
    return reinterpret_cast<bool (*)(const wchar_t*)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "fakeWebViewPost")))(widen(message).c_str());
  }

  fs::path dll;

 private:
  HMODULE module_ = nullptr;
};

TEST(NewWebWindow, TheWindowHoldsThePageAndAnswersItsCalls) {
  // Declared before the window, as in the tests below, so it is destroyed after it and the DLL
  // stays loaded until the window is gone.
  FakeRuntime runtime;
  ASSERT_TRUE(runtime.loaded()) << runtime.dll.string();
  int answered = 0;
  std::vector<std::string> commands, notices;
  std::unique_ptr<WebWindow> window =
      newWebWindow(wallClock, runtime.dll,
                   WindowHooks{
                       .firstTrayNotice = [&] { return notices.empty(); },
                       .alert = [&](const std::string& text) { notices.push_back(text); },
                       .answered = [&] { answered++; },
                       .state = [] { return std::string(R"({"version":"0.11.4","watching":true})"); },
                       .command =
                           [&](const std::string& c) {
                             commands.push_back(c);
                             // Only "stop" is accepted, so the two command calls below show both
                             // results on their way back to the page.
                             return c == "stop";
                           },
                   });
  ASSERT_NE(window, nullptr);
  const HWND w = window->hwnd();
  EXPECT_EQ(ourWindow(true), reinterpret_cast<std::uintptr_t>(w));
  EXPECT_TRUE(IsWindowVisible(w));
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  const ClientSize size = statusWindowSize(systemDPI());
  RECT client{};
  GetClientRect(w, &client);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height.
  EXPECT_EQ(ClientSize(client.right, client.bottom), size);

  // The view: in this window, over its client area, developer tools off, the installed runtime,
  // the user-data folder, the bridge's script before the page, and the page itself.
  EXPECT_EQ(runtime.flag("parent"), reinterpret_cast<long long>(w));
  EXPECT_EQ(runtime.flag("runtimeType"), 0);
  EXPECT_EQ(runtime.flag("devtools"), 0);
  EXPECT_EQ(runtime.flag("visible"), 1);
  // The round brackets matter: braces would reject the narrowing from long long to int.
  EXPECT_EQ(ClientSize(runtime.flag("width"), runtime.flag("height")), size);
  EXPECT_GE(runtime.flag("focus"), 1) << "the focus goes to the page";
  EXPECT_EQ(runtime.text("userData"), pathText(webViewUserDataFolder()));
  EXPECT_THAT(runtime.text("userData"), ::testing::EndsWith("QuillmarenSnapshotCompanion\\WebView2"));
  EXPECT_EQ(runtime.text("script"), window->bridge().script());
  EXPECT_EQ(runtime.text("html"), pageHTML());

  // The page's calls, answered through web messages.
  using nlohmann::json;
  ASSERT_TRUE(runtime.post(R"({"id":1,"method":"companionState","params":[]})"));
  // Compared as parsed JSON, so spacing and the order of the keys do not count. The reply is there
  // as soon as post returns, with no messages to run.
  EXPECT_EQ(json::parse(runtime.text("reply")),
            json::parse(R"({"id":1,"result":{"version":"0.11.4","watching":true}})"));
  // The page's state call reports that the page works. In runUI this hook tells the guard that the
  // window answered.
  EXPECT_EQ(answered, 1);
  ASSERT_TRUE(runtime.post(R"({"id":2,"method":"companionCommand","params":["stop"]})"));
  EXPECT_EQ(json::parse(runtime.text("reply")), json::parse(R"({"id":2,"result":true})"));
  ASSERT_TRUE(runtime.post(R"({"id":3,"method":"companionCommand","params":["reboot"]})"));
  // A refused command is an ordinary result of false, not an error.
  EXPECT_EQ(json::parse(runtime.text("reply")), json::parse(R"({"id":3,"result":false})"));
  EXPECT_THAT(commands, ElementsAre("stop", "reboot"));

  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_THAT(notices, ElementsAre(kTrayNoticeMessage));

  // The destructor first gives the window its earlier procedure back and then drops the view,
  // which closes the controller and the window.
  window.reset();
  EXPECT_EQ(runtime.flag("closed"), 1);
  EXPECT_FALSE(IsWindow(w));
}

TEST(NewWebWindow, ThePageIsLoadedOnlyOnceItsBridgeIsRegistered) {
  FakeRuntime runtime;
  ASSERT_TRUE(runtime.loaded()) << runtime.dll.string();
  // Set after the FakeRuntime is made, because its constructor resets the mode.
  FakeRuntime::mode("late-script");
  std::unique_ptr<WebWindow> window = newWebWindow(wallClock, runtime.dll, WindowHooks{});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(runtime.text("script"), window->bridge().script());
  EXPECT_EQ(runtime.text("html"), pageHTML());
  // newWebWindow calls setHTML only after addInitScript has succeeded, so even a late confirmation
  // must come before the page.
  EXPECT_EQ(runtime.flag("pageAfterScript"), 1);
}

TEST(NewWebWindow, AStartAtLoginKeepsTheWindowHiddenUntilTheTrayShowsIt) {
  FakeRuntime runtime;
  ASSERT_TRUE(runtime.loaded()) << runtime.dll.string();
  // The final false reaches the shell for both the window and its view, so neither is shown or
  // made yet.
  std::unique_ptr<WebWindow> window =
      newWebWindow(wallClock, runtime.dll, WindowHooks{}, std::chrono::seconds(60), false);
  ASSERT_NE(window, nullptr);
  const HWND w = window->hwnd();
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(runtime.flag("liveControllers"), 0) << "no web view until the window is shown";
  EXPECT_EQ(runtime.flag("liveEnvironments"), 0);
  // Called directly, as the test runs on the window's thread. It finds no view, so reopenView
  // makes one, adds the script and loads the page before the window appears.
  window->showNow();
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(runtime.flag("liveControllers"), 1);
  EXPECT_EQ(runtime.text("script"), window->bridge().script());
  EXPECT_EQ(runtime.text("html"), pageHTML());
}

TEST(NewWebWindow, ClosingToTheTrayReleasesTheWebViewAndOpeningMakesItAgain) {
  FakeRuntime runtime;
  ASSERT_TRUE(runtime.loaded()) << runtime.dll.string();
  int answered = 0;
  std::unique_ptr<WebWindow> window =
      newWebWindow(wallClock, runtime.dll,
                   WindowHooks{
                       .firstTrayNotice = [] { return false; },
                       .answered = [&] { answered++; },
                       .state = [] { return std::string(R"({"pages":3,"rows":42})"); },
                   });
  ASSERT_NE(window, nullptr);
  const HWND w = window->hwnd();
  EXPECT_EQ(runtime.flag("liveControllers"), 1);
  for (int opening = 1; opening <= 2; ++opening) {
    // proc hides the window and then closes the view, all before this call returns.
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(w));
    // The controller is closed and every reference to it and its environment let go, so the
    // runtime's browser processes end.
    EXPECT_EQ(runtime.flag("liveControllers"), 0) << opening;
    EXPECT_EQ(runtime.flag("liveEnvironments"), 0) << opening;
    EXPECT_FALSE(runtime.post(R"({"id":1,"method":"companionState","params":[]})")) << "no page listens";

    // Shown from the tray: the view, the bridge and the page come back in the same window.
    std::thread([&] { window->Show(); }).join();
    ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(w) != 0; })) << opening;
    EXPECT_EQ(runtime.flag("liveControllers"), 1);
    EXPECT_EQ(runtime.flag("parent"), reinterpret_cast<long long>(w));
    EXPECT_EQ(runtime.text("script"), window->bridge().script());
    EXPECT_EQ(runtime.text("html"), pageHTML());
    EXPECT_EQ(runtime.flag("pageAfterScript"), 1);
    // reopenView does not register the message handler again, so this also proves that the one set
    // in newWebWindow survives closing the view.
    ASSERT_TRUE(runtime.post(R"({"id":2,"method":"companionState","params":[]})"));
    EXPECT_EQ(nlohmann::json::parse(runtime.text("reply")),
              nlohmann::json::parse(R"({"id":2,"result":{"pages":3,"rows":42}})"));
    // Each opening makes one state call, so the count equals the number of the opening: 1, then 2.
    EXPECT_EQ(answered, opening);
  }

  // A runtime that fails when the window is opened again leaves it hidden; the tray goes on.
  SendMessageW(w, WM_CLOSE, 0, 0);
  FakeRuntime::mode("fail");
  // openView fails, reopenView closes what was begun, and showNow returns before it shows the
  // window.
  window->showNow();
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(runtime.flag("liveControllers"), 0);
  FakeRuntime::mode("");
  // Works only because reopenView clears opening_ after a failure too; left set, it would turn
  // down every later request.
  window->showNow();
  EXPECT_TRUE(IsWindowVisible(w)) << "the next opening tries again";
  window.reset();
  EXPECT_EQ(runtime.flag("liveControllers"), 0);
}

TEST(NewWebWindow, ARuntimeThatFailsOrNeverAnswersLeavesNoWindow) {
  FakeRuntime runtime;
  ASSERT_TRUE(runtime.loaded()) << runtime.dll.string();
  testing::TempDir dir;
  // A file that exists but cannot be loaded, unlike missing.dll below, which is not there at all.
  std::ofstream(dir.path() / "EmbeddedBrowserWebView.dll") << "not a library";
  struct Case {
    const char* mode;
    fs::path dll;
  };
  // The failures come at different stages: the environment fails, never answers, or the bridge's
  // script is never confirmed. In the last two rows the mode is normal and the DLL itself is at
  // fault.
  for (const Case& c :
       {Case{"fail", runtime.dll}, Case{"silent", runtime.dll}, Case{"silent-script", runtime.dll},
        Case{"", dir.path() / "EmbeddedBrowserWebView.dll"}, Case{"", dir.path() / "missing.dll"}}) {
    FakeRuntime::mode(c.mode);
    // The limit holds for each wait, so the silent modes end after about half a second instead of
    // the default 60 s.
    EXPECT_EQ(newWebWindow(wallClock, c.dll, WindowHooks{}, std::chrono::milliseconds(500)), nullptr)
        << c.mode;
    // Where no shell came back, retireStrayWindow clears up. With "silent-script" the shell exists
    // already, and the WebWindow destroyed on return takes its window with it.
    EXPECT_EQ(ourWindow(true), 0u) << c.mode;
  }
}

}  // namespace
}  // namespace qc
