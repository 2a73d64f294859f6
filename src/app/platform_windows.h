#pragma once
// Pieces of the Windows platform file that tests reach directly: the hidden child process with
// its output captured, and the registry and folder-dialog queries with the program to run given.

#include <optional>
#include <string>
#include <vector>

namespace qc {

struct ChildResult {
  unsigned long exitCode = 0;
  std::string output;  // standard output as the child wrote it, at most kChildOutputLimit bytes
};

inline constexpr std::size_t kChildOutputLimit = 1 << 20;

// A file in the system folder (…\System32), by full path: child processes are never looked up
// through the search path, so a reg.exe planted in the working folder cannot run.
std::wstring systemProgram(const std::wstring& relative);

// One command-line argument quoted so that the child's argument parser gets it back unchanged.
std::wstring quoteArgument(const std::wstring& arg);

// Runs the program (a full path) with the arguments, hidden and without a console window, with
// standard input and error on the null device; waits for it to end. Nothing when it cannot be
// started. Output beyond the limit is read and dropped, so the child never blocks on a full pipe.
std::optional<ChildResult> runHidden(const std::wstring& program, const std::vector<std::wstring>& args);

// registryInstallPath with the registry tool given.
std::string registryInstallPathWith(const std::wstring& regProgram);

// The Run value that starts `exe` at login: its quoted path and "--background".
std::wstring runValueText(const std::wstring& exe);

// pickFolder with the PowerShell program given.
std::string pickFolderWith(const std::wstring& powershellProgram, const std::string& description);

}  // namespace qc
