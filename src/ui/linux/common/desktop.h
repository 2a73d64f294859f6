#pragma once
// The program's side of the two modules beside the executable, which hold everything that needs
// GTK, the indicator library or WebKitGTK. Each folder of ui/linux/ is one binary:
//   common/  the program itself (this loader, the headless tray kit, the relay's lines, the
//            window search), in both the tray process and the window process;
//   tray/    libquillmaren-desktop.so, loaded by the tray process in a graphical session: the
//            desktop's tray kit, the dialogs, and the status window's process as the tray sees it;
//   window/  libquillmaren-window.so, loaded only by the window process (this executable started
//            again with kWindowProcessArgument): the status window with WebKitGTK.
// The file road, "--upload", "--help" and the headless tray map none of those libraries, and the
// tray process never maps WebKit. The modules resolve the program's own code from the executable
// (which exports its symbols, checked when they are built), so there is one copy of it and of its
// state.
//
// This header is the seam: it names no desktop library.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "ui/run_ui.h"
#include "ui/traykit.h"

namespace qc {

// The file name of the module, and where an installed program keeps it.
inline constexpr const char* kDesktopModuleFile = "libquillmaren-desktop.so";
inline constexpr const char* kDesktopModuleInstallDir = "/usr/lib/quillmaren-companion";
// The module's one exported entry: `const DesktopModule* qc_desktop_module()`.
inline constexpr const char* kDesktopModuleEntry = "qc_desktop_module";
// The window module: the status window with WebKitGTK, loaded only by the window process (see
// ui/linux/tray/window_process.h), in the same places; its entry gives a WindowModule.
inline constexpr const char* kWindowModuleFile = "libquillmaren-window.so";
inline constexpr const char* kWindowModuleEntry = "qc_window_module";
// Raised whenever the table's layout or meaning changes; a module of another version is refused.
inline constexpr int kDesktopModuleVersion = 1;

// What the module offers. Every function runs on the caller's thread unless it says otherwise.
struct DesktopModule {
  int version = kDesktopModuleVersion;
  // Opens the display for GTK (gtk_init_check); false when it cannot be opened.
  bool (*openDisplay)() = nullptr;
  // The desktop's tray kit (a StatusNotifierItem, or the XEmbed fallback); the display is open.
  std::unique_ptr<TrayKit> (*trayKit)() = nullptr;
  // The status window with the tray until the user quits; the display is open and `ui.kit` is
  // the module's kit.
  void (*runUI)(UIContext& ui, TimePoint since) = nullptr;
  // A modal message box titled "Quillmaren Companion" (handed to the tray's GTK thread when one
  // runs); false when none could be shown.
  bool (*messageBox)(const std::string& text) = nullptr;
  // A folder chooser titled `title` that starts in `start` (when not empty) and shows hidden
  // folders: the chosen folder, empty when cancelled, nothing when no chooser could be shown.
  std::optional<std::string> (*chooseFolder)(const std::string& title, const std::string& start) = nullptr;
};

// What the window module offers.
struct WindowModule {
  int version = kDesktopModuleVersion;
  // The window process: opens the status window and relays its page over the socket `fd` until
  // the window is closed, the other end is closed, or `stop`; the process's exit status.
  int (*runWindowProcess)(int fd, std::stop_token stop) = nullptr;
};

// Where a module is looked for, in order: beside the executable (a build), then lib/quillmaren-
// companion/ beside the executable's folder (an installed program, whatever its prefix), then the
// package's folder /usr/lib/quillmaren-companion/.
std::vector<std::filesystem::path> modulePlaces(const std::filesystem::path& exeDir, const char* file);

// Loads a module from `places` (the first that loads wins) and gives what its `entry` returns
// (a table that starts with its version), checked against kDesktopModuleVersion. The error says
// why the last place failed, with the loader's text cut to a bounded length.
Result<const void*> loadModule(const std::vector<std::filesystem::path>& places, const char* entry);

// The program's modules: each loaded on its first call (from modulePlaces of the executable's
// folder), kept for the process's life; later calls give the same answer. Any thread.
Result<const DesktopModule*> desktopModule();
Result<const WindowModule*> windowModule();

// The desktop module loaded and the display opened for GTK, once for the process: later calls
// give the first answer. While it holds, the tray kit is the module's (platformTrayKit) and so
// is the tray's road (runUI). Any thread.
bool openDesktopDisplay();

// A program that has the desktop code linked in (the tests) hands its table here before the
// first desktopModule() call; nothing is loaded then.
void useDesktopModule(const DesktopModule* linked);

// The environment for a process the program starts (the window's process, the file manager):
// this process's, less what prepareTrayProcess set for this process alone. "NAME=value" texts.
std::vector<std::string> childEnvironment();

// The socket on which the running instance's window takes requests to show itself: in the
// user's runtime folder (runtimeFolder); empty when there is none that is the user's own.
std::string showRequestSocketPath();

}  // namespace qc

extern "C" {
// Defined by the modules (and by the desktop library the tests link).
const qc::DesktopModule* qc_desktop_module();
const qc::WindowModule* qc_window_module();
}
