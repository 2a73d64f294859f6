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
// (even with an empty value). A missing or unreadable file is ignored.
void loadEnv(const std::filesystem::path& path, Environment& env);

// The same, on the file's text.
void applyEnvText(std::string_view text, Environment& env);

// The .env text with `key` set to `value`: the first line that sets the key (as applyEnvText
// reads it) becomes "KEY=value", keeping its line ending; later lines for the key, which could
// never be read, are dropped; every other line keeps its place. Without such a line, the setting
// is appended on a line of its own.
std::string withEnvSetting(std::string_view text, std::string_view key, std::string_view value);

// Writes withEnvSetting to `path` atomically (a missing file counts as empty); a file that is
// there but cannot be read whole (too large, unreadable) is left alone and the error returned.
Result<void> rememberEnvSetting(const std::filesystem::path& path, std::string_view key,
                                std::string_view value);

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
