#pragma once
// Settings: the process environment, filled in from ".env" beside the executable.

#include <filesystem>
#include <functional>
#include <optional>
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

// How `value` is written after "KEY=" so that applyEnvText reads it back unchanged: as it is, or
// in double quotes when it begins or ends with white space. Nothing for a value no line can
// give back: one holding a line break or bytes that are not UTF-8, or beginning or ending with a
// quote.
std::optional<std::string> envLineValue(std::string_view value);

// The .env text with `key` set to `value`: the first line that sets the key (as applyEnvText
// reads it, after a byte order mark) becomes "KEY=value" (the value as envLineValue writes it),
// keeping its line ending; later lines for the key, which could never be read, are dropped; every
// other line, and the byte order mark, keep their place. Without such a line, the setting is
// appended on a line of its own. Fails for a value envLineValue cannot write.
Result<std::string> withEnvSetting(std::string_view text, std::string_view key, std::string_view value);

// Writes withEnvSetting to `path` atomically (a missing file counts as empty). A `path` that is a
// symbolic link stays one: the file it leads to is rewritten, and an existing file keeps its
// permissions. A file that is there but cannot be read whole (too large, unreadable) is left
// alone and the error returned.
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
