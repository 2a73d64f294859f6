#pragma once
// The one log of the program. Every line goes to standard output as "HH:MM:SS message" and,
// while the log file is open, to the file as "YYYY-MM-DD HH:MM:SS message" (local time).
// Each destination receives one write per line; no lock of ours is taken, so any task may log.

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace qc {

// The longest message a log line carries, in characters. Texts from outside are cut shorter
// where they enter a message (kOutsideTextChars); this bounds the whole line.
inline constexpr std::size_t kLogLineChars = 1000;

// The log file is kept bounded: once it has grown past kLogTrimAt bytes, a start keeps only its
// last kLogKeep bytes.
inline constexpr std::uint64_t kLogTrimAt = 5u << 20;
inline constexpr std::uint64_t kLogKeep = 1u << 20;

// When the file at `path` is a regular file of more than `trimAt` bytes, keeps only its end: the
// last `keep` bytes, from the first line start among them (nothing when they hold no line
// break). The kept bytes are written over the start of the file and the file is cut after them,
// in place, so that another process appending to it goes on appending to the same file. Call it
// before opening the log, so that nothing this start writes is cut. Returns the number of bytes
// dropped (0 when the file is small enough, missing or no regular file).
Result<std::uint64_t> trimLogFile(const std::filesystem::path& path, std::uint64_t trimAt = kLogTrimAt,
                                  std::uint64_t keep = kLogKeep);

class Logger {
 public:
  // `out` is standard output in the program; tests pass a temporary file.
  explicit Logger(const Clock& clock, std::FILE* out = stdout) : clock_(clock), out_(out) {}
  ~Logger() { close(); }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens the log file for appending, creating it (rw-r--r--) when missing. False when it cannot
  // be opened; lines then go to standard output only.
  bool open(const std::filesystem::path& file);
  void close();
  bool isOpen() const { return file_.load() != nullptr; }

  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) {
    line(fmt::format(format, std::forward<Args>(args)...));
  }
  // The message is written with its control characters escaped (a line break in a file name or a
  // server's text cannot forge a line) and cut after kLogLineChars characters with "…".
  void line(std::string_view message);

  // Diagnostic text of the platform kits: appended to the log file when open, then written to
  // standard error; every failure is ignored.
  void kitWrite(std::string_view text);

 private:
  const Clock& clock_;
  std::FILE* out_;
  std::atomic<std::FILE*> file_{nullptr};
};

}  // namespace qc
