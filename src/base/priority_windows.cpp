#include <windows.h>

#include "base/priority.h"

namespace qc {

namespace {

// The efficiency mode (EcoQoS) of Windows 11, through SetThreadInformation's power throttling
// class; older mingw headers lack these, and older systems lack the class (the call then fails).
constexpr int kThreadPowerThrottling = 3;  // THREAD_INFORMATION_CLASS::ThreadPowerThrottling
constexpr ULONG kPowerThrottlingVersion = 1;
constexpr ULONG kPowerThrottlingExecutionSpeed = 0x1;

struct PowerThrottlingState {
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
};

using SetThreadInformationFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

void enterEfficiencyMode() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return;
  auto set = reinterpret_cast<SetThreadInformationFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadInformation")));
  if (set == nullptr) return;
  PowerThrottlingState state{kPowerThrottlingVersion, kPowerThrottlingExecutionSpeed,
                             kPowerThrottlingExecutionSpeed};
  (void)set(GetCurrentThread(), kThreadPowerThrottling, &state, sizeof state);
}

}  // namespace

bool enterBackgroundPriority() {
  // Background mode lowers the thread's I/O and memory priority; it fails where the system
  // does not offer it and when the thread is in it already. The idle level then pins the CPU
  // priority, which background mode leaves to the system.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
  const bool cpu = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE) != 0;
  enterEfficiencyMode();
  return cpu;
}

bool atBackgroundPriority() { return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_IDLE; }

}  // namespace qc
