#pragma once
// setenv and unsetenv for the test programs of the Windows build, included ahead of every test
// source there. Local time on Windows comes from the system's zone, not from TZ: setting TZ to
// one of the zones the tests use also selects the matching Windows zone for the program, and
// clearing it goes back to the system's zone. The zones behave the same on the dates tested.

#include <stdlib.h>

#include <cstring>

namespace qc {
// Local time in the named Windows zone in place of the system's; null or empty: the system's.
bool useTimeZoneForTests(const wchar_t* windowsZone);
}  // namespace qc

inline void qcWindowsZone(const char* value) {
  static const struct {
    const char* tz;
    const wchar_t* windows;
  } kZones[] = {{"Asia/Seoul", L"Korea Standard Time"},
                {"KST-9", L"Korea Standard Time"},
                {"UTC", L"UTC"},
                {"UTC0", L"UTC"},
                {"America/St_Johns", L"Newfoundland Standard Time"}};
  for (const auto& z : kZones) {
    if (std::strcmp(value, z.tz) == 0) {
      qc::useTimeZoneForTests(z.windows);
      return;
    }
  }
  qc::useTimeZoneForTests(nullptr);
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  if (std::strcmp(name, "TZ") == 0) qcWindowsZone(value);
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  if (std::strcmp(name, "TZ") == 0) qc::useTimeZoneForTests(nullptr);
  return _putenv_s(name, "") == 0 ? 0 : -1;
}
