#include "ui/run_ui.h"

namespace qc {

void runTrayOnly(Tray& tray, TrayKit& kit, TimePoint since) {
  kit.run([&tray, since] { tray.trayOnReady(since); }, [&tray] { tray.trayOnExit(); });
  // The kit's loop may also end for a reason of its own (a signal in the headless kit): the
  // event loop and the upload loop end with it.
  tray.shutdown();
}

}  // namespace qc
