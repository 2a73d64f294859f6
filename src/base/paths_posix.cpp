// Paths on POSIX systems are bytes, and the program's text is UTF-8: both ways are copies.

#include "base/paths.h"

namespace qc {

std::filesystem::path pathFromUTF8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string pathText(const std::filesystem::path& path) { return path.native(); }

}  // namespace qc
