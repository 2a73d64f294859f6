#pragma once
// The Linux platform layer's texts, open to its tests.

#include <string>
#include <string_view>

namespace qc {

// One argument of a desktop entry's Exec key, quoted and escaped as the file holds it.
std::string desktopExecArgument(std::string_view arg);

// The autostart entry that starts `exe` with "--background" at login.
std::string autostartEntryText(const std::string& exe);

}  // namespace qc
