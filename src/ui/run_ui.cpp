#include "ui/run_ui.h"

#include <utility>

#include "status/status.h"

namespace qc {

WindowHooks windowHooks(UIContext& ui) {
  return WindowHooks{
      .firstTrayNotice = ui.firstTrayNotice,
      .alert = ui.alert,
      .answered = [&ui] { ui.guard.windowAnsweredOnce(); },
      .state = [&ui] { return statusJSON(ui.status.currentStatus()); },
      .command = [&ui](const std::string& c) { return ui.tray.windowCommand(c); },
  };
}

void runKit(TrayKit& kit, std::stop_token stop, TrayKit::Callback onReady, TrayKit::Callback onExit) {
  std::stop_callback quitOnStop(stop, [&kit] { kit.quit(); });
  kit.run(std::move(onReady), std::move(onExit));
}

void runTrayOnly(Tray& tray, TrayKit& kit, TimePoint since) {
  runKit(
      kit, tray.quitSignal(), [&tray, since] { tray.trayOnReady(since); }, [&tray] { tray.trayOnExit(); });
  // The kit's loop may also end for a reason of its own (its loop ended by someone else): the
  // event loop and the upload loop end with it.
  tray.shutdown();
}

}  // namespace qc
