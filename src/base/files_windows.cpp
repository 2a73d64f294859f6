// Files on Windows: wide-character calls on the path's own UTF-16 form, so that any folder name
// (Korean user names included) works whatever the system's code page.

#include <windows.h>

#include <cstring>

#include "base/files.h"
#include "base/wide_windows.h"

namespace qc {

std::string describeErrno(int err) { return std::strerror(err); }

namespace {

Error osError(std::string_view op, const fs::path& path, DWORD err, const ErrorId* kind = nullptr) {
  return Error(std::string(op) + " " + narrow(path.native()) + ": " + windowsErrorText(err), kind);
}

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return false;
    data.remove_prefix(n);
  }
  return true;
}

}  // namespace

std::FILE* openAppend(const fs::path& path) { return _wfopen(path.c_str(), L"ab"); }

Result<std::string> readFile(const fs::path& path, std::uint64_t limit) {
  // Others may read, write, rename or delete the file meanwhile, as on POSIX systems.
  OwnedHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    DWORD err = GetLastError();
    // A folder opens on POSIX systems and fails only when read; do the same here, so that callers
    // see the same kind of error on every system.
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return fail(Error("read " + narrow(path.native()) + ": not a regular file", &errNotRegular));
    }
    return fail(osError("open", path, err, &errOpen));
  }
  // Only a file on a disk is read: a pipe or a device behind the name is refused.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(Error("read " + narrow(path.native()) + ": not a regular file", &errNotRegular));
  }
  std::string out;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return fail(Error(errTooLarge));
  out.reserve(static_cast<size_t>(size));
  char buf[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
      return fail(osError("read", path, err));
    }
    if (n == 0) break;
    if (out.size() + n > limit) return fail(Error(errTooLarge));
    out.append(buf, n);
  }
  return out;
}

Result<void> writeFileAtomic(const fs::path& path, std::string_view data, std::string_view tmpSuffix) {
  fs::path tmp = path;
  tmp += widen(tmpSuffix);
  OwnedHandle h(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return fail(osError("open", tmp, GetLastError()));
  DWORD err = 0;
  std::string_view op;
  if (!writeAll(h.get(), data)) {
    err = GetLastError(), op = "write";
  } else if (!FlushFileBuffers(h.get())) {
    err = GetLastError(), op = "sync";
  }
  if (!h.close() && err == 0) err = GetLastError(), op = "close";
  // Write-through: the call returns once the new name is on the disk.
  if (err == 0 && !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = GetLastError(), op = "rename";
  }
  if (err != 0) {
    DeleteFileW(tmp.c_str());
    return fail(osError(op, op == "rename" ? path : tmp, err));
  }
  return {};
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError(), &errOpen));
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<FileLock>();
    return fail(osError("lock", path, err));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(h)));
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace qc
