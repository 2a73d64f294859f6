#include "ui/window_search.h"

// There is no status window on Linux: the companion runs from the tray alone.

namespace qc {

std::uintptr_t ourWindow(bool) { return 0; }
bool focusRunningWindow() { return false; }
void retireStrayWindow() {}

}  // namespace qc
