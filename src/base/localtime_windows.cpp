// Local time on Windows from the system's own time zone (the Win32 time-zone calls), whatever a
// TZ variable in the environment says: the C library would follow TZ in its own format and read
// a zone name such as "Asia/Seoul" as hours off UTC.

#include <windows.h>

#include <cwchar>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace qc {

namespace {

// The zone that tests choose in place of the system's (see useTimeZoneForTests).
struct TestZone {
  std::mutex mu;  // guards zone
  std::optional<DYNAMIC_TIME_ZONE_INFORMATION> zone;
};

TestZone& testZone() {
  static TestZone z;
  return z;
}

// The rules of the zone in force in `year`: the tests' zone if one is chosen, else the system's.
bool zoneForYear(USHORT year, TIME_ZONE_INFORMATION& rules) {
  std::optional<DYNAMIC_TIME_ZONE_INFORMATION> chosen;
  {
    TestZone& t = testZone();
    std::lock_guard lock(t.mu);
    chosen = t.zone;
  }
  if (GetTimeZoneInformationForYear(year, chosen ? &*chosen : nullptr, &rules)) return true;
  return !chosen && GetTimeZoneInformation(&rules) != TIME_ZONE_ID_INVALID;
}

// 100-nanosecond intervals from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

std::optional<SYSTEMTIME> systemTimeOf(std::int64_t unixSeconds) {
  const std::int64_t ticks = unixSeconds * kTicksPerSecond + kUnixEpochTicks;
  if (ticks < 0) return std::nullopt;  // before 1601
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&ft, &st)) return std::nullopt;
  return st;
}

std::optional<std::int64_t> unixSecondsOf(const SYSTEMTIME& st) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
  const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - kUnixEpochTicks) / kTicksPerSecond;
}

std::tm tmOf(const SYSTEMTIME& st) {
  std::tm out{};
  out.tm_year = st.wYear - 1900;
  out.tm_mon = st.wMonth - 1;
  out.tm_mday = st.wDay;
  out.tm_hour = st.wHour;
  out.tm_min = st.wMinute;
  out.tm_sec = st.wSecond;
  out.tm_wday = st.wDayOfWeek;
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
  out.tm_yday = kBefore[st.wMonth - 1] + st.wDay - 1 + (leap && st.wMonth > 2 ? 1 : 0);
  out.tm_isdst = -1;
  return out;
}

// The local fields of the instant, and the instant read back from them as if they were UTC.
struct LocalFields {
  SYSTEMTIME local;
  std::int64_t asUTC;
};

std::optional<LocalFields> localFields(std::int64_t secs) {
  auto utc = systemTimeOf(secs);
  if (!utc) return std::nullopt;
  TIME_ZONE_INFORMATION rules{};
  if (!zoneForYear(utc->wYear, rules)) return std::nullopt;
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(&rules, &*utc, &local)) return std::nullopt;
  auto asUTC = unixSecondsOf(local);
  if (!asUTC) return std::nullopt;
  return LocalFields{local, *asUTC};
}

}  // namespace

std::tm localTimeAt(std::int64_t secs) {
  if (auto fields = localFields(secs)) return tmOf(fields->local);
  // Outside what the system's calls cover: UTC is the nearest honest answer.
  std::tm out{};
  __time64_t s64 = secs;
  _gmtime64_s(&out, &s64);
  return out;
}

long utcOffsetAt(std::int64_t secs) {
  auto fields = localFields(secs);
  return fields ? static_cast<long>(fields->asUTC - secs) : 0;
}

std::optional<std::int64_t> localToUnixSeconds(const std::tm& local) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec);
  TIME_ZONE_INFORMATION rules{};
  if (!zoneForYear(st.wYear, rules)) return std::nullopt;
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(&rules, &st, &utc)) return std::nullopt;
  return unixSecondsOf(utc);
}

bool useTimeZoneForTests(const wchar_t* windowsZone) {
  TestZone& t = testZone();
  std::lock_guard lock(t.mu);
  if (windowsZone == nullptr || *windowsZone == L'\0') {
    t.zone.reset();
    return true;
  }
  DYNAMIC_TIME_ZONE_INFORMATION z{};
  for (DWORD i = 0; EnumDynamicTimeZoneInformation(i, &z) == ERROR_SUCCESS; ++i) {
    if (std::wcscmp(z.TimeZoneKeyName, windowsZone) == 0) {
      t.zone = z;
      return true;
    }
  }
  return false;
}

}  // namespace qc
