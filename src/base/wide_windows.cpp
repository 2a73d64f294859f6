#include "base/wide_windows.h"

#include <windows.h>

#include "base/text.h"

namespace qc {

// wchar_t is one UTF-16 code unit on Windows, so the portable converters serve as they are.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring widen(std::string_view utf8) {
  std::u16string u = toUTF16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) { return fromUTF16(std::u16string(utf16.begin(), utf16.end())); }

std::string windowsErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text(buf != nullptr ? buf : L"", n);
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string out = text.empty() ? "system error" : narrow(text);
  return out + " (" + std::to_string(code) + ")";
}

}  // namespace qc
