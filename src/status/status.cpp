#include "status/status.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace qc {

namespace {

bool read(const std::function<bool()>& f) { return f ? f() : false; }

}  // namespace

std::string statusJSON(const companionStatus& s) {
  nlohmann::ordered_json j;
  j["version"] = s.Version;
  j["connection"] = s.Connection;
  j["watching"] = s.Watching;
  j["starting"] = s.Starting;
  j["busy"] = s.Busy;
  j["folder"] = s.Folder;
  j["pages"] = s.Pages;
  j["rows"] = s.Rows;
  j["problem"] = s.Problem;
  j["paused"] = s.Paused;
  j["keyStoreMissing"] = s.KeyStoreMissing;
  j["trayMissing"] = s.TrayMissing;
  j["autostart"] = s.Autostart;
  // Texts that are not valid UTF-8 (a folder name from a foreign code page) are shown with
  // replacement characters rather than failing the whole record.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string connectionState(bool blocked, bool haveKey) {
  if (blocked) return "blocked";
  return haveKey ? "ready" : "issuing";
}

std::string tooltipText(bool windowExists, const companionStatus& s) {
  std::string text = fmt::format("Quillmaren Companion v{} — {}\n오늘 {}장 · 파티 {}개", s.Version,
                                 s.Watching ? "감시 중" : "중단됨", s.Pages, s.Rows);
  if (s.Connection == "ready" && s.Paused) {
    text += "\n업로드 멈춤 — 나중에 다시 보냅니다";
  } else if (s.Connection == "ready") {
    text += "\n업로드 준비됨";
  } else if (s.Connection == "blocked") {
    text += "\n업로드 차단됨";
  } else {
    text += "\n기기 키 발급 중";
  }
  if (!s.Problem.empty()) {
    text += windowExists ? "\n오류 있음 — 아이콘을 눌러 창에서 확인" : "\n" + s.Problem;
  }
  return fitUTF16(text, 127);
}

std::string fitUTF16(std::string_view text, std::size_t limit) {
  if (utf16Length(text) <= limit) return std::string(text);
  std::size_t total = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    Rune r = decodeRune(text, pos);
    total += r.cp > 0xFFFF ? 2 : 1;
    // The first code point after which the total reaches the limit is cut together with the
    // rest, leaving room for the one unit of "…".
    if (total >= limit) return std::string(text.substr(0, pos)) + "…";
    pos += r.len;
  }
  return std::string(text);
}

Status::Status(Config& config)
    : config_(config), ownClock_(std::make_unique<SystemClock>()), clock_(*ownClock_) {}

Status::Status(Config& config, const Clock& clock) : config_(config), clock_(clock) {}

void Status::setInputs(StatusInputs inputs) {
  if (inputs.watching) inputs_.watching = std::move(inputs.watching);
  if (inputs.blocked) inputs_.blocked = std::move(inputs.blocked);
  if (inputs.haveKey) inputs_.haveKey = std::move(inputs.haveKey);
  if (inputs.windowExists) inputs_.windowExists = std::move(inputs.windowExists);
  if (inputs.paused) inputs_.paused = std::move(inputs.paused);
  if (inputs.autostart) inputs_.autostart = std::move(inputs.autostart);
}

std::string Status::today() const {
  std::tm t = localTime(clock_.now());
  return fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

void Status::recordPage(int rows) {
  const std::string day = today();
  std::lock_guard lock(mu_);
  if (day != day_) {
    day_ = day;
    pages_ = 0;
    rows_ = 0;
  }
  pages_ += 1;
  rows_ += rows;
  problem_.clear();
}

void Status::startDay(int pages, int rows) {
  const std::string day = today();
  std::lock_guard lock(mu_);
  day_ = day;
  pages_ = pages;
  rows_ = rows;
}

void Status::recordProblem(ProblemKind kind, std::string text) {
  {
    std::lock_guard lock(mu_);
    // The text may quote a server or a file name: it is shown on one line, and kept short.
    text = clipText(escapeControls(clipText(text, kProblemChars)), kProblemChars);
    problem_ = text;
    problemKind_ = kind;
  }
  refreshTooltip();
  switch (kind) {
    case ProblemKind::upload:
      notice(NoticeKind::uploadPaused, text);
      break;
    case ProblemKind::blocked:
      notice(NoticeKind::uploadBlocked, text);
      break;
    case ProblemKind::keyStore:
      notice(NoticeKind::keyStore, text);
      break;
    case ProblemKind::folder:
      notice(NoticeKind::folderMissing, text);
      break;
    default:
      break;
  }
}

void Status::notice(NoticeKind kind, const std::string& text) {
  if (noticeSink_) noticeSink_(kind, text);
}

void Status::setNoticeSink(std::function<void(NoticeKind, const std::string&)> sink) {
  noticeSink_ = std::move(sink);
}

void Status::clearProblem(ProblemKind kind) {
  {
    std::lock_guard lock(mu_);
    if (problemKind_ != kind || problem_.empty()) return;
    problem_.clear();
    problemKind_ = ProblemKind::other;
  }
  refreshTooltip();
}

std::string Status::lastProblem() const {
  std::lock_guard lock(mu_);
  return problem_;
}

companionStatus Status::currentStatus() const {
  const std::string day = today();
  companionStatus s;
  {
    std::lock_guard lock(mu_);
    // Counters of another day show as 0; they stay stored until the next recordPage.
    if (day == day_) {
      s.Pages = pages_;
      s.Rows = rows_;
    }
    s.Problem = problem_;
    s.KeyStoreMissing = problemKind_ == ProblemKind::keyStore && !problem_.empty();
    s.Folder = config_.screenshotsDir;
  }
  s.Version = kVersion;
  s.Connection = connectionState(read(inputs_.blocked), read(inputs_.haveKey));
  s.Watching = read(inputs_.watching);
  s.Starting = starting_.load();
  s.Busy = queuedCommands_.load() > 0;
  s.Paused = read(inputs_.paused);
  s.TrayMissing = trayMissing_.load();
  s.Autostart = read(inputs_.autostart);
  return s;
}

std::string Status::screenshotsDir() const {
  std::lock_guard lock(mu_);
  return config_.screenshotsDir;
}

void Status::setScreenshotsDir(std::string dir) {
  const bool set = !dir.empty();
  {
    std::lock_guard lock(mu_);
    config_.screenshotsDir = std::move(dir);
  }
  if (set) clearProblem(ProblemKind::folder);
}

void Status::refreshTooltip() {
  if (!trayReady_.load()) return;
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sinkMu_);
    sink = sink_;
  }
  if (sink) sink(tooltipText(read(inputs_.windowExists), currentStatus()));
}

void Status::setTooltipSink(std::function<void(const std::string&)> sink) {
  {
    std::lock_guard lock(sinkMu_);
    sink_ = std::move(sink);
  }
  trayReady_.store(true);
}

}  // namespace qc
