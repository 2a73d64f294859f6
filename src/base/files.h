#pragma once
// Whole-file reading and crash-safe writing.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace qc {

namespace fs = std::filesystem;

// Kind of the error when a file cannot be opened at all (missing, no access, ...).
inline constexpr ErrorId errOpen{"open"};
// Raised when a file is larger than the caller's limit.
inline constexpr ErrorId errTooLarge{"file too large"};
// Kind of the error when the path names something other than a regular file (a folder, a pipe,
// a device).
inline constexpr ErrorId errNotRegular{"not a regular file"};
// Raised when another holder keeps a lock for longer than the caller waits for it.
inline constexpr ErrorId errLockBusy{"lock busy"};

// Reads the whole file. Fails with "open <path>: <reason>" (kind errOpen) when it cannot be
// opened, with "read <path>: not a regular file" (kind errNotRegular) when the opened handle is
// not a regular file (opening never waits, so a pipe cannot hang the caller and a device is not
// read), with a read error when reading fails, and with errTooLarge when it holds more than
// `limit` bytes (nothing beyond the limit is read or allocated).
Result<std::string> readFile(const fs::path& path, std::uint64_t limit);

// Writes `data` to path + ".tmp", flushes it to the disk, then renames it over `path`, so that a
// crash or power loss leaves either the old file or the new one, never a torn one. The ".tmp" is
// removed when any step fails. On POSIX systems the file is created rw-r--r-- (before umask).
// `tmpSuffix` replaces ".tmp" where several processes may write the same file.
Result<void> writeFileAtomic(const fs::path& path, std::string_view data,
                             std::string_view tmpSuffix = ".tmp");

// An exclusive lock shared with other processes (flock on POSIX systems, LockFileEx on
// Windows) on a lock file, held until the object is destroyed. The operating system lets go of
// it when the process ends, however it ends.
class FileLock {
 public:
  // Takes the lock on `path` when no one holds it, creating the file when missing; nothing when
  // another holder (another process, or another handle of this one) has it. Fails when the file
  // cannot be opened (kind errOpen) or locked.
  static Result<std::optional<FileLock>> tryAcquire(const fs::path& path);

  // Waits up to `limit` for the lock, trying again every 20 ms of `clock`. Fails with "<path>:
  // held by another process" (errLockBusy) when the other holder keeps it that long, with
  // errStopped as soon as a stop is requested on `stop` while it waits (a free lock is still
  // taken), and as tryAcquire.
  static Result<FileLock> acquire(const fs::path& path, Clock& clock, nanoseconds limit,
                                  std::stop_token stop);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a file descriptor, or a HANDLE
};

// Creates the folder and its missing parents (rwxr-xr-x where the system keeps such bits). Fails
// with "mkdir <path>: <reason>", also when the path exists but is not a folder.
Result<void> makeDirs(const fs::path& dir);

// Opens the file for appending in binary mode, creating it (rw-r--r-- before umask where the
// system keeps such bits) when missing; null when it cannot be opened. Any folder name works,
// Korean ones on Windows included.
std::FILE* openAppend(const fs::path& path);

// Text of an OS error number, as the platform describes it.
std::string describeErrno(int err);

}  // namespace qc
