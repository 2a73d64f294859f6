#pragma once
// Finding the status window of a running instance by its class and title, bringing it forward,
// and taking a half-made window of this process out of the way. Where the platform has no
// status window these find nothing.

#include <cstdint>

namespace qc {

// The top-level status window ("webview" class, "Quillmaren Companion" title); with
// `thisProcessOnly`, only when this process owns it. 0 when none is found.
std::uintptr_t ourWindow(bool thisProcessOnly);

// Shows the running instance's window restored and in front; false when there is none.
bool focusRunningWindow();

// Hides this process's status window and clears its title, so that no instance finds it again.
void retireStrayWindow();

}  // namespace qc
