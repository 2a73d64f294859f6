#include "app/setup_request.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "server/device_key.h"

namespace qc {

namespace {

bool given(const std::vector<std::string>& args, const char* name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

bool removeFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return !ec;
}

}  // namespace

bool isSetupRequest(const std::vector<std::string>& args) {
  return given(args, kSetupStartAtLogin) || given(args, kSetupRemoveData);
}

std::optional<int> runSetupRequest(const std::vector<std::string>& args, const SetupParts& parts) {
  const bool startAtLogin = given(args, kSetupStartAtLogin), removeData = given(args, kSetupRemoveData);
  if (!startAtLogin && !removeData) return std::nullopt;
  bool done = true;
  if (startAtLogin) done = parts.setStartAtLogin(true) && done;
  if (removeData) {
    done = removeFolder(parts.user.data) && done;
    if (parts.user.config != parts.user.data) done = removeFolder(parts.user.config) && done;
    done = parts.keys.Delete().has_value() && done;
  }
  return done ? 0 : 1;
}

std::optional<int> runSetupRequest(const std::vector<std::string>& args, const Environment& env,
                                   const std::string& baseURL) {
  if (!isSetupRequest(args)) return std::nullopt;
  keychainStore keys(keychainUser(baseURL));
  return runSetupRequest(
      args, SetupParts{.setStartAtLogin = setStartAtLogin, .user = userFolders(env), .keys = keys});
}

}  // namespace qc
