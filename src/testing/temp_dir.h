#pragma once
// A fresh folder for one test, removed afterwards. Its name ends in Korean unless told otherwise,
// so that every test working in it also shows that paths keep their names (on Windows the
// standard library's narrow conversions go through the code page, which garbles such a name or
// throws).

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"

namespace qc::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& tail = "_한글") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "test";
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() /
            pathFromUTF8("qc_" + std::to_string(::getpid()) + "_" + name + tail);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / pathFromUTF8(name); }

 private:
  std::filesystem::path path_;
};

// Reads a whole stdio stream that was written from the start, while other tasks may still be
// writing to it (a logger). The stream itself is only flushed, under the C library's own lock;
// the bytes are read through a handle of their own, so that reading never moves the position at
// which the writers write. (Locking the stream from here and putting its position back is not
// enough: the mingw runtime's _lock_file takes another lock than the one Wine's fwrite takes, so
// a read could fall between two lines and let a later line overwrite an earlier one.) A line
// being written may be read in part; logLines marks it.
inline std::string readStream(std::FILE* f) {
  std::fflush(f);
  std::string out;
  char buf[4096];
#ifdef _WIN32
  const HANDLE own = ReOpenFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (own == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open the log again for reading (error " << GetLastError() << ")";
    return out;
  }
  for (DWORD n = 0; ReadFile(own, buf, sizeof buf, &n, nullptr) && n > 0;) out.append(buf, n);
  CloseHandle(own);
#else
  const int fd = ::fileno(f);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
#endif
  return out;
}

// What logLines puts before a last line that has no line break yet: it was still being written.
inline constexpr const char* kUnfinishedLine = "<unfinished> ";

// The lines of a log written to `f`, each without its "HH:MM:SS " time stamp. A last line still
// being written comes back whole behind kUnfinishedLine, so that it matches no expected line.
inline std::vector<std::string> logLines(std::FILE* f) {
  std::vector<std::string> out;
  const std::string text = readStream(f);
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      out.push_back(kUnfinishedLine + text.substr(pos));
      break;
    }
    out.push_back(nl - pos > 9 ? text.substr(pos + 9, nl - pos - 9) : std::string());
    pos = nl + 1;
  }
  return out;
}

// The last line of the log, or a text that says there is none: a test that expects the log to
// end on a certain line says what it found instead.
inline std::string lastLogLine(std::FILE* f) {
  const std::vector<std::string> lines = logLines(f);
  return lines.empty() ? std::string("<the log is empty>") : lines.back();
}

}  // namespace qc::testing
