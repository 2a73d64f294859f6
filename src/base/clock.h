#pragma once
// Injectable time: wall time and waits that end early when a stop is requested.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stop_token>

namespace qc {

using TimePoint = std::chrono::system_clock::time_point;
// A point on the monotonic clock: for intervals and deadlines, which changes of the wall clock
// (by the user or the network) must not stretch or cut.
using SteadyPoint = std::chrono::steady_clock::time_point;
using std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time: for what is written or shown.
  virtual TimePoint now() const = 0;
  // Monotonic time: for every interval waited or measured.
  virtual SteadyPoint steadyNow() const = 0;
  // Waits for `d`, or less when a stop is requested on `stop`. Returns false when stopped.
  virtual bool sleepFor(nanoseconds d, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  SteadyPoint steadyNow() const override { return std::chrono::steady_clock::now(); }
  bool sleepFor(nanoseconds d, std::stop_token stop) override;

 private:
  // For the POSIX systems' sleep, which a stop request wakes at once.
  std::mutex mu_;
  std::condition_variable_any cv_;
};

// Broken-down local time of `t`: on POSIX systems following the TZ environment variable as the C
// library does; on Windows in the system's time zone, whatever TZ holds.
std::tm localTime(TimePoint t);
// Offset of local time from UTC at `t`, in seconds east of UTC.
long utcOffsetSeconds(TimePoint t);
// The same for Unix seconds, for any instant the C library can place (every year from 0 to 9999
// on Linux; 1970 to 3000 on Windows, where parseLocalDateTime accepts no others): no conversion
// to the clock's nanoseconds, whose range ends in 1677 and 2262.
std::tm localTimeAt(std::int64_t unixSeconds);
long utcOffsetAt(std::int64_t unixSeconds);
// The instant whose local time has these fields (year, month, day, hour, minute, second), in
// Unix seconds; nothing when the system cannot tell.
std::optional<std::int64_t> localToUnixSeconds(const std::tm& local);

// "YYYY-MM-DD HH:MM:SS" read as local time, in Unix seconds. Nothing when the text has another
// form or names no real date and time.
std::optional<std::int64_t> parseLocalDateTime(std::string_view text);

// Unix seconds as local "YYYY-MM-DD HH:MM:SS".
std::string formatLocalDateTime(std::int64_t unixSeconds);

// Unix seconds as local "YYYY-MM-DDTHH:MM:SS" and the zone offset "+hh:mm" / "-hh:mm", or "Z"
// when the offset is zero.
std::string formatRFC3339Local(std::int64_t unixSeconds);

// The same for an instant, with up to nine fraction digits (trailing zeros dropped, none when
// the fraction is zero).
std::string formatRFC3339Local(TimePoint t);

// Reads "YYYY-MM-DDTHH:MM:SS" with optional fraction and a zone ("Z" or "±hh:mm"); the "T" and
// "Z" may be lower case. Nothing when the text has another form, names no real time, or lies
// outside the years the clock can hold (about 1678 to 2261).
std::optional<TimePoint> parseRFC3339(std::string_view text);

}  // namespace qc
