#pragma once
// The message box and the folder chooser on the desktop (GTK), part of the desktop module. GTK
// is only touched on the thread that owns it: while the tray's loop runs on another thread the
// dialog is handed to that thread and the caller waits for its answer; otherwise it runs on the
// caller's thread.

#include <optional>
#include <string>

namespace qc {

// Shows an information box titled "Quillmaren Companion" until it is dismissed; false when no
// dialog could be shown (no display).
bool desktopMessageBox(const std::string& text);

// Shows a folder chooser (hidden folders shown, starting in `start` when not empty) until it is
// dismissed: the chosen folder, empty when cancelled, nothing when no chooser could be shown.
std::optional<std::string> desktopChooseFolder(const std::string& title, const std::string& start);

}  // namespace qc
