#pragma once
// What the setup program and its uninstaller ask of the installed executable, through arguments
// that the help does not list, so that the Run value and the device key each keep one owner:
//   --setup-start-at-login  writes the Run value as the tray menu's "로그인할 때 시작" writes it
//   --setup-remove-data     removes the user's data folder and the device key of the server in use

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/folders.h"
#include "app/platform.h"
#include "server/key_store.h"

namespace qc {

inline constexpr const char* kSetupStartAtLogin = "--setup-start-at-login";
inline constexpr const char* kSetupRemoveData = "--setup-remove-data";

struct SetupParts {
  std::function<bool(bool)> setStartAtLogin;
  UserFolders user;  // both folders go with the data
  tokenStore& keys;  // the device key's entry
};

// True when a setup argument is among `args`.
bool isSetupRequest(const std::vector<std::string>& args);

// Nothing when no setup argument is among `args`. Otherwise does what each one given asks and
// gives the exit status: 0 when all of it was done, 1 when a part could not be (the rest is
// still done).
std::optional<int> runSetupRequest(const std::vector<std::string>& args, const SetupParts& parts);

// The same with this system's parts: the user's folders and the credential store's entry for the
// server at `baseURL`.
std::optional<int> runSetupRequest(const std::vector<std::string>& args, const Environment& env,
                                   const std::string& baseURL);

}  // namespace qc
