// The desktop module's table: the desktop's tray kit, the status window's process beside it,
// and the dialogs, for the program that loads the module (see ui/linux/desktop.h).
#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

#include "status/status.h"
#include "ui/linux/desktop.h"
#include "ui/linux/dialogs.h"
#include "ui/linux/traykit.h"
#include "ui/linux/window_process.h"

namespace qc {

namespace {

// The window with the tray; the display is open and the kit is the desktop's. The window runs
// in a process of its own, this executable started again.
void runDesktopUI(UIContext& ui, TimePoint since) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::unique_ptr<WindowProcess> window =
      openLinuxStatusWindow(ui.guard, ui.log, ui.clock.now(), ui.alert,
                            LinuxWindowHooks{
                                .firstTrayNotice = ui.firstTrayNotice,
                                .notify = ui.alert,
                                .answered = [&ui] { ui.guard.windowAnsweredOnce(); },
                                .state = [&ui] { return statusJSON(ui.status.currentStatus()); },
                                .command = [&ui](const std::string& c) { return ui.tray.windowCommand(c); },
                            },
                            ui.showWindowAtStart, std::move(exe));
  if (!window) {
    runTrayOnly(ui.tray, ui.kit, since);
    return;
  }

  // The window's process is watched from the GTK loop of this thread, which the tray's quit ends.
  WindowProcess* w = window.get();
  ui.tray.setWindow(w);
  ui.kit.setLeftClick([w] { w->showNow(); });
  if (!w->listenForShowRequests()) ui.log.line("두 번째 실행에서 창을 여는 소켓을 만들지 못했습니다");
  if (ui.showWindowAtStart) w->showNow();
  // Where no tray shows the icon, the window is the only way to the program: it opens, and
  // closing it ends the program, until a tray comes.
  standInForMissingTray(*w, ui.status, ui.log, trayHostPresent, kTrayHostWait);
  runTrayOnly(ui.tray, ui.kit, since);
  // Quitting ends the window's process too.
  window.reset();
}

const DesktopModule kModule{
    .version = kDesktopModuleVersion,
    .openDisplay = [] { return gtk_init_check(nullptr, nullptr) != FALSE; },
    .trayKit = []() -> std::unique_ptr<TrayKit> { return std::make_unique<IndicatorTrayKit>(); },
    .runUI = runDesktopUI,
    .messageBox = desktopMessageBox,
    .chooseFolder = desktopChooseFolder,
};

}  // namespace

}  // namespace qc

extern "C" __attribute__((visibility("default"))) const qc::DesktopModule* qc_desktop_module() {
  return &qc::kModule;
}
