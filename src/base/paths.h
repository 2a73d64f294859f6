#pragma once
// Paths to and from UTF-8 text. On Windows std::filesystem converts narrow text through the C
// library's code page, which is not UTF-8: a Korean folder name would come out garbled, and
// path::string() throws for a name the code page cannot express. So every crossing between text
// and a path goes through these two; on Windows they convert through UTF-16, on POSIX systems
// they are plain copies.

#include <filesystem>
#include <string>
#include <string_view>

namespace qc {

// The path named by UTF-8 text. Bytes that are not UTF-8 become U+FFFD on Windows (where a name
// is UTF-16) instead of failing.
std::filesystem::path pathFromUTF8(std::string_view text);

// The path as UTF-8 text. On Windows a lone surrogate in a name becomes U+FFFD instead of failing.
std::string pathText(const std::filesystem::path& path);

// The running executable's file (links resolved by the system where it does so); empty when the
// system cannot tell.
std::filesystem::path executablePath();

}  // namespace qc
