#include "base/log.h"

#include <fstream>
#include <string>

#include "base/files.h"
#include "base/paths.h"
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

Result<std::uint64_t> trimLogFile(const std::filesystem::path& path, std::uint64_t trimAt,
                                  std::uint64_t keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::uint64_t{0};
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return fail("stat " + pathText(path) + ": " + ec.message());
  if (size <= trimAt || keep >= size) return std::uint64_t{0};

  // One byte before the kept end tells whether its first byte already starts a line.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return fail("open " + pathText(path) + ": cannot open for reading and writing");
  std::string end(static_cast<std::size_t>(keep) + 1, '\0');
  f.seekg(static_cast<std::streamoff>(size - keep - 1));
  f.read(end.data(), static_cast<std::streamsize>(end.size()));
  if (!f) return fail("read " + pathText(path) + ": cannot read its end");
  const std::size_t lineBreak = end.find('\n');
  const std::string_view kept =
      lineBreak == std::string::npos ? std::string_view() : std::string_view(end).substr(lineBreak + 1);
  f.seekp(0);
  f.write(kept.data(), static_cast<std::streamsize>(kept.size()));
  f.flush();
  if (!f) return fail("write " + pathText(path) + ": cannot write its end to its start");
  f.close();
  fs::resize_file(path, kept.size(), ec);
  if (ec) return fail("truncate " + pathText(path) + ": " + ec.message());
  return size - kept.size();
}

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
