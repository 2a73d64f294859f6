#pragma once
// Where the program keeps its files. A copy in a folder the user can write (the unpacked zip, a
// build) keeps them beside its executable: "output" and ".env" there. An installed copy cannot
// write there, so it uses the user's own folders: its output folder under the user's data
// folder and a second ".env" under the user's settings folder.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/platform.h"

namespace qc {

// The user's folders for an installed copy; empty when they cannot be determined.
struct UserFolders {
  std::filesystem::path data;    // the output folder goes here, as "output"
  std::filesystem::path config;  // a ".env" here is read after the one beside the executable
};

// This system's user folders: xdgFolders with the home folder on Linux; on Windows both are
// "QuillmarenSnapshotCompanion" in the user's local application data folder.
UserFolders userFolders(const Environment& env);

// $XDG_DATA_HOME and $XDG_CONFIG_HOME, each with "quillmaren-companion"; a variable that is unset,
// empty or not absolute gives way to ~/.local/share and ~/.config under `home`. Both empty when
// neither the variable nor the home folder is there.
UserFolders xdgFolders(const Environment& env, const std::string& home);

struct AppFolders {
  // The folder the output folder's default ("output") and a relative OUTPUT_DIR are taken in.
  std::filesystem::path base;
  // The ".env" files, in the order they are read: an earlier one's lines win.
  std::vector<std::filesystem::path> envFiles;
  // The folder whose ".env" remembers the Screenshots folder the user picks.
  std::filesystem::path envDir;
};

// The file the setup program puts beside the executable of a copy it installed. Such a copy keeps
// its files in the user's folders although its own folder is writable, so that replacing or
// removing the program never touches the player's outbox, record and settings.
inline constexpr const char* kInstallMarkName = "installed-by-setup.txt";

// Whether the copy in `appDir` keeps its files beside its executable: never when the install mark
// is there (looked at first), else when `writable` says the folder can be written.
bool filesBesideExecutable(const std::filesystem::path& appDir,
                           const std::function<bool(const std::filesystem::path&)>& writable);
// The same with folderWritable as the test.
bool filesBesideExecutable(const std::filesystem::path& appDir);

// The executable's folder when `appWritable` (or when the user's folders are unknown), else the
// user's folders, with the ".env" beside the executable read first in every case.
AppFolders appFolders(const std::filesystem::path& appDir, bool appWritable, const UserFolders& user);

}  // namespace qc
