#pragma once
// At the boundary of the Windows API: UTF-8 inside the program, UTF-16 in every wide-character
// call; the system's own description of its error codes; handles closed by their owner.

#include <windows.h>

#include <string>
#include <string_view>

namespace qc {

// Owns a kernel handle (a file, a pipe, a process); null and INVALID_HANDLE_VALUE hold nothing.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  // Closes it now; false when closing failed.
  bool close() {
    bool ok = !valid() || CloseHandle(h_) != 0;
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_ = nullptr;
};

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "<text of the system error> (<code>)", e.g. "Access is denied. (5)".
std::string windowsErrorText(unsigned long code);

}  // namespace qc
