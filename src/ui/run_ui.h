#pragma once
// Running the user interface until the user quits.

#include "base/clock.h"
#include "ui/tray.h"
#include "ui/traykit.h"

namespace qc {

// The tray alone: the kit's own loop on this thread with the tray's callbacks; returns when the
// tray has quit, with the tray's tasks ended.
void runTrayOnly(Tray& tray, TrayKit& kit, TimePoint since);

// The user interface of this build. Where there is no status window this is the tray alone.
void runUI(Tray& tray, TrayKit& kit, TimePoint since);

}  // namespace qc
