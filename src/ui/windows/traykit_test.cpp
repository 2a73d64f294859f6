// The tray kit and the window search against the real shell and window manager of Windows (Wine
// with a virtual display in CI), driven through the messages the shell would send.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/wide_windows.h"
#include "ui/windows/traykit.h"
#include "testing/eventually.h"
#include "ui/window_search.h"

namespace qc {
namespace {

using testing::eventually;

// Whether the shell holds an icon for the window (a change of nothing succeeds only then).
bool shellHasIcon(HWND w) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = w;
  nid.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != 0;
}

TEST(WindowsTrayKit, IconMenuLeftClickTooltipAndQuit) {
  WindowsTrayKit kit;
  std::promise<std::thread::id> ready;
  std::atomic<int> exits{0}, opened{0}, paused{0}, left{0};
  std::thread::id clickThread;
  int open = -1, pause = -1;
  std::thread loop([&] {
    kit.run(
        [&] {
          open = kit.addItem("열기", "상태 창", [&] { opened++, clickThread = std::this_thread::get_id(); });
          kit.addSeparator();
          pause = kit.addItem("일시 정지", "", [&] { paused++; });
          kit.setEnabled(pause, false);
          ready.set_value(std::this_thread::get_id());
        },
        [&] { exits++; });
  });
  const std::thread::id kitThread = ready.get_future().get();
  const HWND w = kit.window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(kit.iconShown());
  EXPECT_TRUE(shellHasIcon(w));

  // Menu commands arrive as the shell's menu sends them; a disabled item does nothing.
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(kTrayFirstCommand + open, 0), 0);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(kTrayFirstCommand + pause, 0), 0);
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(clickThread, kitThread) << "clicks run on the kit's thread";
  EXPECT_EQ(paused.load(), 0);
  kit.setEnabled(pause, true);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(kTrayFirstCommand + pause, 0), 0);
  EXPECT_EQ(paused.load(), 1);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(kTrayFirstCommand + 99, 0), 0);  // no such item

  kit.setLeftClick([&] { left++; });
  SendMessageW(w, kTrayCallbackMessage, 0, MAKELPARAM(NIN_SELECT, 1));
  EXPECT_EQ(left.load(), 1);

  // The tooltip is cut to the shell's 127 units, never inside a surrogate pair.
  kit.setTooltip(std::string(126, 'x') + "😀 and more");
  EXPECT_TRUE(eventually([&] { return kit.shownTooltip().size() == 126; })) << kit.shownTooltip().size();
  kit.setTooltip("Quillmaren Companion — 감시 중");
  EXPECT_TRUE(eventually([&] { return kit.shownTooltip() == widen("Quillmaren Companion — 감시 중"); }));

  // Explorer restarted: the icon is gone from the shell until the kit adds it again.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = w;
  gone.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  EXPECT_FALSE(shellHasIcon(w));
  SendMessageW(w, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shellHasIcon(w));

  kit.quit();
  kit.quit();
  loop.join();
  EXPECT_EQ(exits.load(), 1);
  EXPECT_FALSE(shellHasIcon(w)) << "the icon leaves with the kit";
  EXPECT_FALSE(IsWindow(w));
}

TEST(WindowsTrayKit, RegistersOnALoopThatRunsAlreadyAndEndsIt) {
  WindowsTrayKit kit;
  std::atomic<bool> readyRan{false}, exitRan{false};
  std::thread::id readyThread;
  std::thread host([&] {
    kit.registerOn([&] { readyRan = true, readyThread = std::this_thread::get_id(); }, [&] { exitRan = true; });
    EXPECT_FALSE(readyRan.load()) << "registerOn returns before the ready callback";
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  const std::thread::id hostId = host.get_id();
  ASSERT_TRUE(eventually([&] { return readyRan.load(); }));
  EXPECT_EQ(readyThread, hostId);
  kit.quit();
  host.join();  // the host's own loop ended
  EXPECT_TRUE(exitRan.load());
}

TEST(WindowsTrayKit, ACloseFromAnotherProgramEndsTheLoopLikeQuit) {
  // The setup program finds the hidden window by its class and title and asks it to close.
  WindowsTrayKit kit;
  std::atomic<bool> readyRan{false};
  std::atomic<int> exits{0};
  std::thread host([&] {
    kit.registerOn([&] { readyRan = true; }, [&] { exits++; });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  ASSERT_TRUE(eventually([&] { return readyRan.load(); }));
  const HWND found = FindWindowW(kTrayWindowClass, L"Quillmaren Companion");
  ASSERT_EQ(found, kit.window());
  EXPECT_TRUE(shellHasIcon(found));
  PostMessageW(found, WM_CLOSE, 0, 0);
  host.join();  // the host's loop ended, as after "종료"
  EXPECT_EQ(exits.load(), 1);
  EXPECT_FALSE(IsWindow(found));
  EXPECT_FALSE(shellHasIcon(found)) << "the icon leaves with the kit";
  EXPECT_EQ(FindWindowW(kTrayWindowClass, nullptr), nullptr);
}

TEST(WindowsTrayKit, QuitBeforeRunEndsAtOnceAndBadIconBytesChangeNothing) {
  WindowsTrayKit kit;
  kit.setIcon("not an icon");
  kit.setIcon(std::string("\0\0\1\0\1\0", 6));  // a directory naming an image that is not there
  kit.quit();
  int exits = 0;
  kit.run([] {}, [&] { exits++; });
  EXPECT_EQ(exits, 1);
}

// A window like the status window, made by this process.
class StatusWindow {
 public:
  StatusWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"webview";
    RegisterClassW(&wc);
    w_ = CreateWindowExW(0, L"webview", L"Quillmaren Companion", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~StatusWindow() { DestroyWindow(w_); }
  HWND get() const { return w_; }

 private:
  HWND w_;
};

TEST(WindowSearch, FindsBringsForwardAndRetiresTheStatusWindow) {
  EXPECT_EQ(ourWindow(false), 0u);
  EXPECT_FALSE(focusRunningWindow());
  StatusWindow status;
  ASSERT_NE(status.get(), nullptr);
  EXPECT_EQ(ourWindow(true), reinterpret_cast<std::uintptr_t>(status.get()));
  EXPECT_EQ(ourWindow(false), reinterpret_cast<std::uintptr_t>(status.get()));

  ShowWindow(status.get(), SW_MINIMIZE);
  ASSERT_TRUE(focusRunningWindow());
  EXPECT_TRUE(IsWindowVisible(status.get()));
  EXPECT_FALSE(IsIconic(status.get())) << "restored";

  retireStrayWindow();
  EXPECT_FALSE(IsWindowVisible(status.get()));
  wchar_t title[64] = L"?";
  GetWindowTextW(status.get(), title, 64);
  EXPECT_STREQ(title, L"");
  EXPECT_EQ(ourWindow(false), 0u) << "no instance finds it again";
}

}  // namespace
}  // namespace qc
