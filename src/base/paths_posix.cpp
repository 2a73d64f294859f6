// Paths on POSIX systems are bytes, and the program's text is UTF-8: both ways are copies.

#include <system_error>

#include "base/paths.h"

namespace qc {

std::filesystem::path pathFromUTF8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string pathText(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path executablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace qc
