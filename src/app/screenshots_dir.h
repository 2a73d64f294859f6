#pragma once
// Finding the game's Screenshots folder, and asking the user for it once when it cannot be found.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "status/status.h"

namespace qc {

// Where to look, in this order: the install path from the registry, the usual install roots,
// the home folder, and (on Linux) the Wine prefixes a player's game may live under.
struct SearchRoots {
  std::filesystem::path registryPath;  // empty when the registry names none
  std::vector<std::filesystem::path> installRoots;
  std::filesystem::path home;  // empty when unknown
  std::vector<std::filesystem::path> winePrefixes;
};

// The roots of this computer.
SearchRoots localSearchRoots();

// The Wine prefixes under a home folder where players keep the game, in the order they are
// tried: ~/.wine; Lutris' game and Battle.net prefixes (~/Games/world-of-warcraft,
// ~/Games/battlenet, and the same under its flatpak's home); every Bottles bottle (also the
// flatpak's); every Steam Proton prefix (steamapps/compatdata/*/pfx). Empty without a home.
std::vector<std::filesystem::path> winePrefixes(const std::filesystem::path& home);

// The candidate folders in the order they are tried.
std::vector<std::filesystem::path> screenshotCandidates(const SearchRoots& roots);

// The first candidate that is a folder, or empty.
std::string findScreenshotsDir(const SearchRoots& roots);

// The path exists and is a folder (links followed).
bool isDir(const std::filesystem::path& path);

// The value of "InstallPath" in the registry tool's output, trimmed; empty when absent.
std::string installPathFromReg(std::string_view output);

// The PowerShell script that shows the folder dialog with this description.
std::string pickFolderScript(std::string_view description);

// The folder in that script's output, trimmed; empty when the user cancelled.
std::string pickedFolder(std::string_view output);

// Where a folder picker starts: of the candidates' parents, the nearest existing folder that lies
// deepest (the parent itself when it exists, else its nearest existing ancestor); the home folder
// when none of them lies below it.
std::filesystem::path pickerStartFolder(const std::vector<std::filesystem::path>& candidates,
                                        const std::filesystem::path& home);

// Makes sure a Screenshots folder is set: the one set already when it exists, else the one the
// user picks (remembered in .env in the application folder, replacing an earlier line for it).
// False, with the last problem set, when none is.
bool ensureScreenshotsDir(Status& status, Logger& log, const std::filesystem::path& appDir,
                          const std::function<std::string(const std::string&)>& pickFolder);

// Asks for another Screenshots folder even though one is set, and uses and remembers it as
// ensureScreenshotsDir does. False when the user cancels or picks no usable folder; the folder
// set before then stays.
bool changeScreenshotsDir(Status& status, Logger& log, const std::filesystem::path& appDir,
                          const std::function<std::string(const std::string&)>& pickFolder);

}  // namespace qc
