/*
 * Decides from a small JSON file whether a start may try the status window, and keeps the count in
 * that file. beginWindowAttempt reads and parses the record, then either writes the new count
 * before it lets the caller go on, or declines with a reason and leaves the count as it was. Both
 * ways of clearing the record go through windowAttemptOK. Trouble with the file is logged, never
 * returned as a reason to decline: an unreadable record counts as none.
 */
#include "ui/windowguard.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/files.h"
#include "base/paths.h"
#include "status/config.h"

namespace qc {

namespace {

using json = nlohmann::ordered_json;

// A record is a few dozen bytes; anything much larger is not one.
constexpr std::uint64_t kMaxRecordBytes = 64 << 10;

// The record in the text, or nothing when the text is not a record: members of the wrong type,
// an "at" that is not a time, or a negative count. Missing members stay empty.
std::optional<windowAttempt> parseRecord(const std::string& text) {
  // Broken text gives a discarded value instead of an exception; that is not an object, so the
  // next check refuses it too.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  windowAttempt r;
  if (auto it = doc.find("version"); it != doc.end()) {
    if (!it->is_string()) return std::nullopt;
    r.Version = it->get<std::string>();
  }
  if (auto it = doc.find("failures"); it != doc.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    // The parser keeps non-negative integers as unsigned, so a count of 2^63 or more has to be
    // refused before the cast, which would turn it negative.
    if (it->is_number_unsigned()) {
      auto n = it->get<unsigned long long>();
      if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
      r.Failures = static_cast<long long>(n);
    } else {
      r.Failures = it->get<long long>();
    }
    if (r.Failures < 0) return std::nullopt;
  }
  if (auto it = doc.find("at"); it != doc.end()) {
    if (!it->is_string()) return std::nullopt;
    auto at = parseRFC3339(it->get<std::string>());
    if (!at) return std::nullopt;
    r.At = *at;
  }
  if (auto it = doc.find("notified"); it != doc.end()) {
    if (!it->is_boolean()) return std::nullopt;
    r.Notified = it->get<bool>();
  }
  return r;
}

// "MM-DD HH:MM" in local time.
std::string monthDayTime(TimePoint t) {
  std::tm tm = localTime(t);
  // tm_mon counts from 0: December is 11 and prints as 12.
  return fmt::format("{:02}-{:02} {:02}:{:02}", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

}  // namespace

std::string windowAttemptJSON(const windowAttempt& record) {
  json doc{{"version", record.Version},
           {"failures", record.Failures},
           {"at", formatRFC3339Local(record.At)},
           {"notified", record.Notified}};
  return doc.dump();
}

WindowGuard::WindowGuard(const std::filesystem::path& outputDir, Logger& log)
    : file_(outputDir / "webview.attempt"), log_(log) {}

WindowDecision WindowGuard::beginWindowAttempt(TimePoint now) {
  windowAttempt record;
  if (auto text = readFile(file_, kMaxRecordBytes)) {
    if (auto parsed = parseRecord(*text)) record = *parsed;
  } else {
    // No file is the normal case and stays silent. symlink_status does not follow links, so a
    // dangling link counts as present and is logged.
    std::error_code ec;
    const bool missing = std::filesystem::symlink_status(file_, ec).type() == std::filesystem::file_type::not_found;
    if (!missing) log_.logf("창 시도 기록을 읽지 못했습니다 ({}) — 새로 시작합니다", text.error().message());
  }

  // Compared without subtracting the two times, which could overflow for a far-off "at".
  const bool reset =
      record.Version != kVersion || record.At <= now - kWindowRetryAfter || record.At > now;
  // A count of 1 from an hour ago becomes 2 and the window is tried; a count of 2 from an hour ago
  // declines. The + 1 cannot overflow, as it is used only below the limit.
  if (record.Failures < kWindowFailureLimit || reset) {
    writeWindowAttempt(file_, std::string(kVersion), reset ? 1 : record.Failures + 1, now, false);
    return {.tryWindow = true};
  }

  WindowDecision d;
  d.message = fmt::format(
      "창을 띄우다 {}번 연속 종료된 흔적이 있어 트레이로만 실행합니다 ({} 를 지우거나 {} 이후 다시 실행하면 "
      "창을 "
      "다시 시도합니다)",
      record.Failures, pathText(file_), monthDayTime(record.At + kWindowRetryAfter));
  d.tellUser = !record.Notified;
  // Keeps the old time, so a declined start does not push the 24 hours further out.
  if (!record.Notified) writeWindowAttempt(file_, record.Version, record.Failures, record.At, true);
  return d;
}

void WindowGuard::writeWindowAttempt(const std::filesystem::path& path, const std::string& version,
                                     long long failures, TimePoint at, bool notified) {
  std::string text = windowAttemptJSON({version, failures, at, notified});
  if (auto written = writeFileAtomic(path, text); !written) {
    log_.logf("창 시도 기록을 남기지 못했습니다 ({}) — 창 생성이 실패해도 다음 실행 때 알 수 없습니다",
              written.error().message());
  }
}

bool WindowGuard::windowAttemptOK() {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  return !ec;
}

void WindowGuard::windowAnsweredOnce() {
  // After one successful removal later calls do not touch the disk, so a record written afterwards
  // stays.
  if (answered_.load()) return;
  if (windowAttemptOK()) {
    answered_.store(true);
    return;
  }
  // exchange returns false to a single caller, so simultaneous failures still give one line.
  if (!complained_.exchange(true))
    log_.logf("창 시도 기록({})을 지우지 못했습니다 — 다시 시도합니다", pathText(file_));
}

void WindowGuard::windowCleanFailure() {
  if (!windowAttemptOK()) log_.logf("창 시도 기록({})을 지우지 못했습니다", pathText(file_));
}

}  // namespace qc
