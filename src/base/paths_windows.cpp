// Paths on Windows are UTF-16. The conversions here never throw, unlike the standard library's
// (which fails on bytes that are not UTF-8 and on lone surrogates): a hostile .env value or an odd
// file name must not stop the program.

#include <windows.h>

#include "base/paths.h"
#include "base/wide_windows.h"

namespace qc {

std::filesystem::path pathFromUTF8(std::string_view text) { return std::filesystem::path(widen(text)); }

std::string pathText(const std::filesystem::path& path) { return narrow(path.native()); }

std::filesystem::path executablePath() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return {};
    if (n < exe.size()) {
      exe.resize(n);
      return std::filesystem::path(exe);
    }
    exe.resize(exe.size() * 2);  // truncated: try a larger buffer
  }
}

}  // namespace qc
