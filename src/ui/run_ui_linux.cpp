#include "ui/run_ui.h"

namespace qc {

// No status window on this platform: the tray alone, without a window attempt.
void runUI(UIContext& ui, TimePoint since) { runTrayOnly(ui.tray, ui.kit, since); }

}  // namespace qc
