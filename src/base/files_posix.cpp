#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"

namespace qc {

std::string describeErrno(int err) { return std::strerror(err); }

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Error osError(std::string_view op, const fs::path& path, int err, const ErrorId* kind = nullptr) {
  return Error(std::string(op) + " " + path.native() + ": " + describeErrno(err), kind);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::FILE* openAppend(const fs::path& path) { return std::fopen(path.c_str(), "ab"); }

Result<std::string> readFile(const fs::path& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(osError("open", path, errno, &errOpen));
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return fail(Error("read " + path.native() + ": not a regular file", &errNotRegular));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(Error(errTooLarge));
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", path, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::uint64_t>(n) > limit) return fail(Error(errTooLarge));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<void> writeFileAtomic(const fs::path& path, std::string_view data, std::string_view tmpSuffix) {
  fs::path tmp = path;
  tmp += std::string(tmpSuffix);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(osError("open", tmp, errno));
  int err = 0;
  std::string_view op;
  if (!writeAll(fd.get(), data)) {
    err = errno, op = "write";
  } else if (::fsync(fd.get()) != 0) {
    err = errno, op = "sync";
  }
  int raw = fd.release();
  if (::close(raw) != 0 && err == 0) err = errno, op = "close";
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno, op = "rename";
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(osError(op, op == "rename" ? path : tmp, err));
  }
  // Make the rename itself durable: flush the folder entry. Failure here changes nothing on disk.
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (fd.get() < 0) return fail(osError("open", path, errno, &errOpen));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return fail(osError("lock", path, errno));
  }
  return std::optional<FileLock>(FileLock(fd.release()));
}

FileLock::~FileLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace qc
