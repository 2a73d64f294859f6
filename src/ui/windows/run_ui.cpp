#include "ui/run_ui.h"

#include <windows.h>

#include "status/status.h"
#include "ui/windows/status_window.h"

namespace qc {

void prepareTrayProcess() {}

// The status window lives in the program's own process here.
int runWindowProcess(std::stop_token) { return 1; }

void runUI(UIContext& ui, TimePoint since) {
  std::unique_ptr<webWindow> window = openStatusWindow(
      ui.guard, ui.log, ui.clock.now(), ui.alert, readRegistryText, [&ui](const std::filesystem::path& dll) {
        return newWebWindow(dll,
                            WindowHooks{
                                .firstTrayNotice = ui.firstTrayNotice,
                                .notify = ui.alert,
                                .answered = [&ui] { ui.guard.windowAnsweredOnce(); },
                                .state = [&ui] { return statusJSON(ui.status.currentStatus()); },
                                .command = [&ui](const std::string& c) { return ui.tray.windowCommand(c); },
                            },
                            std::chrono::seconds(60), ui.showWindowAtStart);
      });
  if (!window) {
    runTrayOnly(ui.tray, ui.kit, since);
    return;
  }
  // A start at login makes no web view until the player opens the window, so no page answers
  // in this run: the attempt ends here cleanly, so that it is not taken for a failed window
  // next time.
  if (!ui.showWindowAtStart) ui.guard.windowCleanFailure();

  // The window and the tray icon share this thread: the tray's quit ends this loop.
  webWindow* w = window.get();
  ui.tray.setWindow(w);
  ui.kit.setLeftClick([w] { w->showNow(); });
  ui.kit.registerOn([&ui, since] { ui.tray.trayOnReady(since); }, [&ui] { ui.tray.trayOnExit(); });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  ui.tray.shutdown();
}

}  // namespace qc
