#pragma once
// The folder for a user's lock files and sockets on POSIX systems.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace qc {

// Where the session has no runtime folder of its own, the private folder of the single-instance
// lock and of the window's socket is named after this (see runtimeFolder).
inline constexpr const char* kRuntimeFolderName = "quillmaren-companion";

// The folder in which this user's locks and sockets of the program `name` live: $XDG_RUNTIME_DIR
// when it is set (the session's own folder, private by the system's rules); otherwise
// "/tmp/<name>-<uid>" as privateFolder makes and checks it. A shared folder such as /tmp itself
// is never used: another user could create the names first, and hold the lock or answer on the
// socket. Fails with the reason when the private folder cannot be used. `tmp` stands in for
// "/tmp" in tests.
Result<std::filesystem::path> runtimeFolder(std::string_view name, const std::filesystem::path& tmp = "/tmp");

// Makes `dir` rwx------ when it is missing, then checks that it is this user's own: a folder, not
// a symbolic link, owned by this user, with no access for group or others. Fails with the reason
// otherwise (someone else made it first, or it was opened up); it is then left as it is.
Result<void> privateFolder(const std::filesystem::path& dir);

}  // namespace qc
