// The Windows platform: wide-character calls only, UTF-8 ↔ UTF-16 at each call.

// windows.h comes first: the shell headers need what it defines.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include "app/platform_windows.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "app/folders.h"
#include "app/platform.h"
#include "app/screenshots_dir.h"
#include "base/paths.h"
#include "base/wide_windows.h"

namespace qc {

namespace {

// Registry keys that may hold the game's install path, in the order they are asked.
const wchar_t* const kInstallKeys[] = {
    L"HKLM\\SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft",
    L"HKLM\\SOFTWARE\\Blizzard Entertainment\\World of Warcraft",
};

// Text in the given code page as UTF-8.
std::string fromCodePage(const std::string& bytes, UINT codePage) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return narrow(w);
}

}  // namespace

std::optional<std::string> ProcessEnvironment::get(const std::string& key) const {
  const std::wstring name = widen(key);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set, but empty
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

void ProcessEnvironment::set(const std::string& key, const std::string& value) {
  const std::wstring name = widen(key), text = widen(value);
  // The process environment (inherited by child processes and read by the system's own calls)
  // and the C library's copy (read by getenv in libraries) are kept alike. The C library cannot
  // hold an empty value; the process environment can, and it is the one child processes get.
  SetEnvironmentVariableW(name.c_str(), text.c_str());
  if (!text.empty()) _wputenv_s(name.c_str(), text.c_str());
}

std::string appDir() {
  std::wstring exe = executablePath().native();
  if (exe.empty()) return ".";
  // Resolve links: the final path of the opened file, without the "\\?\" prefix the call adds.
  OwnedHandle file(CreateFileW(exe.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) {
    DWORD n = GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0) {
      std::wstring final(n, L'\0');
      n = GetFinalPathNameByHandleW(file.get(), final.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n > 0 && n < final.size()) {
        final.resize(n);
        if (final.starts_with(L"\\\\?\\UNC\\")) {
          final = L"\\\\" + final.substr(8);
        } else if (final.starts_with(L"\\\\?\\")) {
          final = final.substr(4);
        }
        exe = final;
      }
    }
  }
  return pathText(std::filesystem::path(exe).parent_path());
}

void alert(const std::string& text) {
  // OK button and the information icon (64), no owner window.
  MessageBoxW(nullptr, widen(text).c_str(), L"Quillmaren Companion", MB_OK | MB_ICONINFORMATION);
}

void alertUntil(const std::string& text, std::stop_token stop) {
  // The message box runs a modal loop on this thread, which ends when the thread's queue holds
  // WM_QUIT. The queue is made first, so that a quit posted before the box appears ends it too.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const DWORD thread = GetCurrentThreadId();
  std::stop_callback close(stop, [thread] { PostThreadMessageW(thread, WM_QUIT, 0, 0); });
  if (stop.stop_requested()) return;
  alert(text);
}

std::wstring systemProgram(const std::wstring& relative) {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n == 0) return {};
  if (n >= dir.size()) {
    dir.resize(n);
    n = GetSystemDirectoryW(dir.data(), n);
  }
  dir.resize(n);
  return dir + L"\\" + relative;
}

std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  // Backslashes are literal except before a quote: there they and the quote are escaped.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * backslashes + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

std::optional<ChildResult> runHidden(const std::wstring& program, const std::vector<std::wstring>& args) {
  if (program.empty()) return std::nullopt;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle readEnd, writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) return std::nullopt;
  // Only the child's end of the pipe and the null device are inherited.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr));

  std::wstring commandLine = quoteArgument(program);
  for (const std::wstring& a : args) commandLine += L" " + quoteArgument(a);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul.get();
  si.hStdOutput = writeEnd.get();
  si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  // The program is named by full path (lpApplicationName): no search path is consulted.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
    return std::nullopt;
  }
  OwnedHandle process(pi.hProcess), thread(pi.hThread);
  writeEnd.close();  // the child holds the only write end now, so reading ends when it exits
  nul.close();

  ChildResult result;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
    size_t room = kChildOutputLimit - result.output.size();
    result.output.append(buf, n < room ? n : room);
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  result.exitCode = code;
  return result;
}

std::string registryInstallPathWith(const std::wstring& regProgram) {
  for (const wchar_t* key : kInstallKeys) {
    auto r = runHidden(regProgram, {L"query", key, L"/v", L"InstallPath"});
    if (!r || r->exitCode != 0) continue;
    // The registry tool writes in the console's code page, the OEM one of the system.
    std::string path = installPathFromReg(fromCodePage(r->output, GetOEMCP()));
    if (!path.empty()) return path;
  }
  return {};
}

std::string registryInstallPath() { return registryInstallPathWith(systemProgram(L"reg.exe")); }

std::vector<std::string> installRoots() {
  return {"C:\\Program Files (x86)", "C:\\Program Files", "D:\\", "D:\\Games", "E:\\", "E:\\Games"};
}

std::string homeDir() {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) out = narrow(path);
  CoTaskMemFree(path);
  return out;
}

bool folderWritable(const std::string& dir) {
  // Reading the folder's access list is long-winded; making a file that vanishes when closed
  // tells the same.
  const std::wstring probe =
      (pathFromUTF8(dir) / (L"~qc-write-" + std::to_wstring(GetCurrentProcessId()))).wstring();
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

UserFolders userFolders(const Environment&) {
  wchar_t* local = nullptr;
  UserFolders out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local != nullptr &&
      *local != 0) {
    out.data = std::filesystem::path(local) / L"QuillmarenSnapshotCompanion";
    out.config = out.data;
  }
  CoTaskMemFree(local);
  return out;
}

std::string pickFolderWith(const std::wstring& powershellProgram, const std::string& description) {
  auto r = runHidden(powershellProgram,
                     {L"-NoProfile", L"-STA", L"-Command", widen(pickFolderScript(description))});
  if (!r || r->exitCode != 0) return {};
  return pickedFolder(r->output);  // the script prints the path as UTF-8
}

std::string pickFolder(const std::string& description) {
  return pickFolderWith(systemProgram(L"WindowsPowerShell\\v1.0\\powershell.exe"), description);
}

SingleInstance::~SingleInstance() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
}

bool SingleInstance::acquire() {
  HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\QuillmarenSnapshotCompanion");
  if (h == nullptr) return true;  // better two instances than none
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(h));
  return true;
}

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"Quillmaren Companion";

}  // namespace

std::wstring runValueText(const std::wstring& exe) { return quoteArgument(exe) + L" --background"; }

Result<void> openFolder(const std::string& folder, const Clock& /*clock*/, std::stop_token /*stop*/) {
  // The shell opens a folder in Explorer; the handle is above 32 on success, else an error code.
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", pathFromUTF8(folder).wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return fail(
      fmt::format("탐색기가 폴더를 열지 못했습니다 (ShellExecute {})", static_cast<long long>(result)));
}

bool startsAtLogin() {
  DWORD size = 0;
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue,
                      RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr,
                      &size) == ERROR_SUCCESS;
}

bool setStartAtLogin(bool on) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LSTATUS result;
  if (on) {
    const std::wstring exe = executablePath().native();
    const std::wstring value = runValueText(exe);
    result = exe.empty()
                 ? ERROR_FILE_NOT_FOUND
                 : RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  } else {
    result = RegDeleteValueW(key, kRunValue);
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace qc
