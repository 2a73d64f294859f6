#include "base/log.h"

#include "base/files.h"
#include "base/text.h"

namespace qc {

namespace {

void writeOnce(std::FILE* f, std::string_view text) {
  if (f == nullptr) return;
  // One fwrite of the whole line followed by a flush: the stream's own lock keeps lines from
  // different tasks apart, and nothing waits in a buffer when the program stops.
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

bool Logger::open(const std::filesystem::path& file) {
  close();
  std::FILE* f = openAppend(file);
  if (f == nullptr) return false;
  file_.store(f);
  return true;
}

void Logger::close() {
  if (std::FILE* f = file_.exchange(nullptr)) std::fclose(f);
}

void Logger::line(std::string_view message) {
  std::tm t = localTime(clock_.now());
  std::string text = fmt::format("{:02}:{:02}:{:02} {}\n", t.tm_hour, t.tm_min, t.tm_sec,
                                 clipText(escapeControls(clipText(message, kLogLineChars)), kLogLineChars));
  writeOnce(out_, text);
  if (std::FILE* f = file_.load()) {
    writeOnce(f, fmt::format("{:04}-{:02}-{:02} {}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, text));
  }
}

void Logger::kitWrite(std::string_view text) {
  writeOnce(file_.load(), text);
  writeOnce(stderr, text);
}

}  // namespace qc
