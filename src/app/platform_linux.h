#pragma once
// The Linux platform layer's texts, open to its tests.

#include <chrono>
#include <string>
#include <string_view>

namespace qc {

// One argument of a desktop entry's Exec key, quoted and escaped as the file holds it.
std::string desktopExecArgument(std::string_view arg);

// The autostart entry that starts `exe` with "--background" at login.
std::string autostartEntryText(const std::string& exe);

// How long openFolder waits for xdg-open to end before it counts the folder as opened: long
// enough for it to find no file manager and say so.
inline constexpr std::chrono::milliseconds kOpenerWait{2000};

}  // namespace qc
