#pragma once
// Settings: the process environment, filled in from ".env" beside the executable.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/platform.h"
#include "base/error.h"
#include "status/config.h"

namespace qc {

// Reads `path` and sets every "KEY=value" line's key that the environment does not hold yet
// (even with an empty value). A missing file is no error; one that cannot be read (no regular
// file, too large, a read error) sets nothing and gives the reason, for the log.
Result<void> loadEnv(const std::filesystem::path& path, Environment& env);

// The same, on the file's text. A UTF-8 byte order mark at its start (as some editors write)
// is skipped.
void applyEnvText(std::string_view text, Environment& env);

// The server address from QUILLMAREN_URL: white space trimmed, every trailing "/" removed; the
// build's default address when nothing is left.
std::string readBaseURL(const Environment& env);

struct ConfigInputs {
  std::filesystem::path appDir;  // the application folder
  std::filesystem::path cwd;     // the current working directory
  // Finds the game's Screenshots folder when WOW_SCREENSHOTS_DIR is not set; empty when none.
  std::function<std::string()> findScreenshotsDir;
};

// Fills the settings from the environment in order: outputDir, saveRaw, deleteShots, baseURL,
// screenshotsDir.
Config fillConfig(const Environment& env, const ConfigInputs& in);

}  // namespace qc
