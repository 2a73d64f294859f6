#pragma once
// Paths to and from UTF-8 text. On Windows std::filesystem converts narrow text through the C
// library's code page, which is not UTF-8 (a Korean folder name would come out garbled), so both
// directions go through char8_t. On Linux both are plain copies.

#include <filesystem>
#include <string>
#include <string_view>

namespace qc {

inline std::filesystem::path pathFromUTF8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string pathText(const std::filesystem::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace qc
