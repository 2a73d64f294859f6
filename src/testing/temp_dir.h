#pragma once
// A fresh folder for one test, removed afterwards. Its name ends in Korean unless told otherwise,
// so that every test working in it also shows that paths keep their names (on Windows the
// standard library's narrow conversions go through the code page, which garbles such a name or
// throws).

#include <gtest/gtest.h>
#include <unistd.h>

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

// Reads a whole stdio stream that was written from the start. Other tasks may be writing to
// it (a logger): the stream stays locked while it is read, and its position is put back to
// where the writers left it, so that no later line overwrites an earlier one.
inline std::string readStream(std::FILE* f) {
  std::string out;
#ifdef _WIN32
  _lock_file(f);
#else
  ::flockfile(f);
#endif
  std::fpos_t end;
  const bool remembered = std::fgetpos(f, &end) == 0;
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (remembered) std::fsetpos(f, &end);
#ifdef _WIN32
  _unlock_file(f);
#else
  ::funlockfile(f);
#endif
  return out;
}

// The lines of a log written to `f`, each without its "HH:MM:SS " time stamp.
inline std::vector<std::string> logLines(std::FILE* f) {
  std::vector<std::string> out;
  const std::string text = readStream(f);
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(nl - pos > 9 ? text.substr(pos + 9, nl - pos - 9) : std::string());
    pos = nl + 1;
  }
  return out;
}

}  // namespace qc::testing
