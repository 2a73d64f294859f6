#pragma once
// setenv and unsetenv for the test programs of the Windows build, included ahead of every test
// source there. The Windows C library reads TZ only in its POSIX form ("KST-9"), so the zone
// names the tests use are given in that form; the zones behave the same on the dates tested.

#include <stdlib.h>

#include <cstring>

inline const char* qcWindowsZone(const char* name, const char* value) {
  if (std::strcmp(name, "TZ") != 0) return value;
  static const struct {
    const char* iana;
    const char* posix;
  } kZones[] = {{"Asia/Seoul", "KST-9"}, {"UTC", "UTC0"}, {"America/St_Johns", "NST3:30NDT"}};
  for (const auto& z : kZones) {
    if (std::strcmp(value, z.iana) == 0) return z.posix;
  }
  return value;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, qcWindowsZone(name, value)) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
