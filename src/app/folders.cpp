#include "app/folders.h"

#include "base/paths.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "quillmaren-companion";

fs::path xdgFolder(const Environment& env, const char* variable, const std::string& home,
                   const char* fallback) {
  const std::string value = env.get(variable).value_or("");
  if (!value.empty()) {
    const fs::path p = pathFromUTF8(value);
    if (p.is_absolute()) return p / kFolderName;
  }
  if (home.empty()) return {};
  return pathFromUTF8(home) / pathFromUTF8(fallback) / kFolderName;
}

}  // namespace

UserFolders xdgFolders(const Environment& env, const std::string& home) {
  return {.data = xdgFolder(env, "XDG_DATA_HOME", home, ".local/share"),
          .config = xdgFolder(env, "XDG_CONFIG_HOME", home, ".config")};
}

bool filesBesideExecutable(const fs::path& appDir, const std::function<bool(const fs::path&)>& writable) {
  std::error_code ec;
  if (fs::exists(appDir / kInstallMarkName, ec)) return false;
  return writable(appDir);
}

bool filesBesideExecutable(const fs::path& appDir) {
  return filesBesideExecutable(appDir, [](const fs::path& dir) { return folderWritable(pathText(dir)); });
}

AppFolders appFolders(const fs::path& appDir, bool appWritable, const UserFolders& user) {
  if (appWritable || user.data.empty() || user.config.empty()) {
    return {.base = appDir, .envFiles = {appDir / ".env"}, .envDir = appDir};
  }
  return {.base = user.data, .envFiles = {appDir / ".env", user.config / ".env"}, .envDir = user.config};
}

}  // namespace qc
