#include <windows.h>
#include <shellapi.h>

#include "base/arguments.h"
#include "base/wide_windows.h"

namespace qc {

std::vector<std::string> programArguments(int argc, char** argv) {
  // Split by the same rules as the C library's start-up code.
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (args == nullptr) {
    for (int i = 1; i < argc && argv != nullptr; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 1; i < count; ++i) out.push_back(narrow(args[i]));
  LocalFree(args);
  return out;
}

}  // namespace qc
