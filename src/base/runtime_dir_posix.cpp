#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/runtime_dir.h"

namespace qc {

namespace fs = std::filesystem;

Result<void> privateFolder(const fs::path& dir) {
  const std::string at = dir.native();
  if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(Error("mkdir " + at + ": " + describeErrno(errno)));
  // lstat: a link is judged itself, not the folder it leads to.
  struct stat st{};
  if (::lstat(at.c_str(), &st) != 0) return fail(Error("stat " + at + ": " + describeErrno(errno)));
  if (S_ISLNK(st.st_mode)) return fail(Error(at + ": a symbolic link, not a folder"));
  if (!S_ISDIR(st.st_mode)) return fail(Error(at + ": not a folder"));
  if (st.st_uid != ::geteuid())
    return fail(Error(at + ": owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
                      std::to_string(::geteuid()) + ")"));
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(Error(at + ": open to other users (mode " + mode + ")"));
  }
  return {};
}

Result<fs::path> runtimeFolder(std::string_view name, const fs::path& tmp) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return fs::path(runtime);
  const fs::path dir = tmp / (std::string(name) + "-" + std::to_string(::geteuid()));
  if (auto ok = privateFolder(dir); !ok) return fail(ok.error());
  return dir;
}

}  // namespace qc
