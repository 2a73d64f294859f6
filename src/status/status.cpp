/*
 * Turns reports from several tasks into one snapshot, which is then written as JSON or as tooltip
 * text. Reports change fields under mu_ or flip atomics, and currentStatus copies the guarded
 * fields, then asks the StatusEvents functions for the rest after releasing the lock. mu_ is not
 * recursive, so a method lets go of it before calling another that locks it, refreshTooltip above
 * all, which comes back through currentStatus. Tooltip text flows only once setTooltipSink has
 * run; until then a refresh returns at once.
 */
#include "status/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace qc {

namespace {

// Calling an empty std::function throws std::bad_function_call, so both helpers test it first.
bool read(const std::function<bool()>& f) { return f ? f() : false; }
int count(const std::function<int()>& f) { return f ? f() : 0; }

}  // namespace

std::string_view pageStateText(PageState state) {
  switch (state) {
    case PageState::waiting:
      return "waiting";
    case PageState::accepted:
      return "accepted";
    case PageState::rejected:
      return "rejected";
  }
  return "waiting";
}

std::string statusJSON(const companionStatus& s) {
  // ordered_json keeps the keys in the order they are inserted, so the order of these assignments
  // is the order in the output.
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
  j["unreachable"] = s.Unreachable;
  j["retryIn"] = s.RetryIn;
  j["working"] = s.Working;
  j["outbox"] = s.Outbox;
  j["retrying"] = s.Retrying;
  j["givenUp"] = s.GivenUp;
  j["lastUpload"] = s.LastUpload;
  j["keyStore"] = s.KeyStore;
  j["keyInMemory"] = s.KeyInMemory;
  // An empty list still gives "sent": [], not null. The document name and storedAt stay out of the
  // entries; the window gets the formatted time.
  nlohmann::ordered_json sent = nlohmann::ordered_json::array();
  for (const SentPage& p : s.Sent) {
    nlohmann::ordered_json e;
    e["time"] = p.time;
    e["page"] = p.page;
    e["pages"] = p.pages;
    e["rows"] = p.rows;
    e["state"] = pageStateText(p.state);
    sent.push_back(std::move(e));
  }
  j["sent"] = std::move(sent);
  j["watchedBefore"] = s.WatchedBefore;
  // Texts that are not valid UTF-8 (a folder name from a foreign code page) are shown with
  // replacement characters rather than failing the whole record.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string connectionState(bool blocked, bool haveKey) {
  if (blocked) return "blocked";
  return haveKey ? "ready" : "issuing";
}

std::string unreachableText(int retryIn) {
  if (retryIn <= 0) return "서버에 연결할 수 없음 — 다시 시도하는 중";
  if (retryIn < 120) return fmt::format("서버에 연결할 수 없음 — {}초 뒤 다시 시도", retryIn);
  // Rounds to the nearest minute: 149 gives 2 and 150 gives 3. As shorter waits are shown in
  // seconds, the smallest value here is 2.
  return fmt::format("서버에 연결할 수 없음 — {}분 뒤 다시 시도", (retryIn + 30) / 60);
}

std::string tooltipText(bool windowExists, const companionStatus& s) {
  std::string text = fmt::format("Quillmaren Companion v{} — {}\n오늘 {}장 · 파티 {}개", s.Version,
                                 s.Watching ? "감시 중" : "중단됨", s.Pages, s.Rows);
  // A block is the server's answer and wins; otherwise no answer at all says more than the key
  // or pause state from before.
  if (s.Connection != "blocked" && s.Unreachable) {
    text += "\n" + unreachableText(s.RetryIn);
  } else if (s.Connection == "ready" && s.Paused) {
    text += "\n업로드 멈춤 — 나중에 다시 보냅니다";
  } else if (s.Connection == "ready") {
    text += "\n업로드 준비됨";
  } else if (s.Connection == "blocked") {
    text += "\n업로드 차단됨";
  } else {
    text += "\n기기 키 발급 중";
  }
  // The problem comes last, so a long one loses its own end to the cut below and not the lines
  // above it.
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
    // A code point above U+FFFF takes a surrogate pair, two UTF-16 units. With limit 5, "abcdef"
    // reaches 5 at "e" and becomes "abcd…", again 5 units.
    total += r.cp > 0xFFFF ? 2 : 1;
    // The first code point after which the total reaches the limit is cut together with the
    // rest, leaving room for the one unit of "…".
    if (total >= limit) return std::string(text.substr(0, pos)) + "…";
    pos += r.len;
  }
  return std::string(text);
}

// clock_ binds to *ownClock_, which works because members are initialised in declaration order and
// ownClock_ is declared first. Keep that order in the class.
Status::Status(WatchedFolder& folder, StatusEvents events)
    : folder_(folder),
      ownClock_(std::make_unique<SystemClock>()),
      clock_(*ownClock_),
      events_(std::move(events)) {}

// The clock and the folder are held by reference and must outlive the Status.
Status::Status(WatchedFolder& folder, const Clock& clock, StatusEvents events)
    : folder_(folder), clock_(clock), events_(std::move(events)) {}

std::string Status::shownTime(TimePoint t, const std::string& today) const {
  std::tm tm = localTime(t);
  // Must have the same format as today(), since the two are compared as text. tm_year counts from
  // 1900 and tm_mon from 0. A page of 5 March, 09:07, shows as "09:07" that day and as "3월 5일
  // 09:07" from the next.
  const std::string day = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (day == today) return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
  return fmt::format("{}월 {}일 {:02}:{:02}", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string Status::today() const {
  std::tm t = localTime(clock_.now());
  return fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

void Status::recordPage(int rows) {
  const std::string day = today();
  std::lock_guard lock(mu_);
  // The first page of a new day resets the counters; no timer does it at midnight. At start day_
  // is empty and so differs as well.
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

void Status::recordPage(SentPage page) {
  // Counts the page before the lock below is taken, because this overload locks mu_ itself.
  recordPage(page.rows);
  page.state = PageState::waiting;
  page.storedAt = clock_.now();
  std::lock_guard lock(mu_);
  // A page stored again under the same document name replaces its earlier entry.
  std::erase_if(recent_, [&](const SentPage& p) { return p.document == page.document; });
  recent_.insert(recent_.begin(), std::move(page));
  if (recent_.size() > kRecentPages) recent_.resize(kRecentPages);
}

void Status::setRecentPages(std::vector<SentPage> pages) {
  // Drops entries from the end, so the list must arrive with the most recent first.
  if (pages.size() > kRecentPages) pages.resize(kRecentPages);
  std::lock_guard lock(mu_);
  recent_ = std::move(pages);
}

void Status::pageAccepted(const std::string& document) {
  std::lock_guard lock(mu_);
  // Noted even when the page has already dropped out of the recent list, so the last upload time
  // does not depend on the loop below finding it.
  lastAccepted_ = clock_.now();
  for (SentPage& p : recent_)
    if (p.document == document) p.state = PageState::accepted;
}

void Status::pageRejected(const std::string& document) {
  std::lock_guard lock(mu_);
  for (SentPage& p : recent_)
    if (p.document == document) p.state = PageState::rejected;
}

void Status::serverUnreachable() {
  // exchange returns the old value in one step, so among repeated or simultaneous failures only
  // the one that changes the flag rebuilds the tooltip.
  const bool was = unreachable_.exchange(true);
  if (!was) refreshTooltip();
}

void Status::serverReached() {
  if (unreachable_.exchange(false)) refreshTooltip();
}

void Status::working(const std::string& name) {
  std::lock_guard lock(mu_);
  working_ = name;
  ++workers_;
}

void Status::workDone() {
  std::lock_guard lock(mu_);
  // working_ outlives the task that set it: if A starts, then B, and B ends first, B's name stays
  // until A ends too.
  if (workers_ > 0) --workers_;
  if (workers_ == 0) working_.clear();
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
    // The kinds other and key change the status and tooltip but raise no notice.
    default:
      break;
  }
}

void Status::notice(NoticeKind kind, const std::string& text) {
  if (events_.notice) events_.notice(kind, text);
}

void Status::serverAnswered() {
  if (events_.serverAnswered) events_.serverAnswered();
}

void Status::clearProblem(ProblemKind kind) {
  {
    std::lock_guard lock(mu_);
    // A newer problem of another kind has replaced the text and is left alone.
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
    s.Working = working_;
    s.Sent = recent_;
    if (lastAccepted_) s.LastUpload = shownTime(*lastAccepted_, day);
  }
  // Formatted on the copy at each call, since the same page gains a date once the day changes.
  for (SentPage& p : s.Sent) p.time = shownTime(p.storedAt, day);
  s.Folder = folder_.get();
  s.KeyStore = events_.keyStoreName;
  s.Version = kVersion;
  s.Connection = connectionState(read(events_.blocked), read(events_.haveKey));
  s.Watching = read(events_.watching);
  s.Starting = starting_.load();
  s.Busy = queuedCommands_.load() > 0;
  s.Paused = read(events_.paused);
  s.TrayMissing = trayMissing_.load();
  s.Autostart = read(events_.autostart);
  s.KeyInMemory = read(events_.keyInMemory);
  s.Unreachable = unreachable_.load();
  s.WatchedBefore = watchedBefore_.load();
  // RetryIn keeps its -1 unless the server is unreachable and an attempt is planned.
  if (s.Unreachable && events_.nextAttempt) {
    if (const std::optional<SteadyPoint> next = events_.nextAttempt()) {
      // Rounded up, so 1.2 seconds left shows as 2; an attempt already due gives 0, which
      // unreachableText words as retrying now.
      const auto left = std::chrono::ceil<std::chrono::seconds>(*next - clock_.steadyNow());
      s.RetryIn = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
  }
  s.Outbox = count(events_.outbox);
  s.Retrying = count(events_.retrying);
  s.GivenUp = count(events_.givenUp);
  return s;
}

std::string Status::screenshotsDir() const { return folder_.get(); }

void Status::setScreenshotsDir(std::string dir) {
  // Read before the move, which leaves dir unspecified. An empty folder does not end a folder
  // problem.
  const bool set = !dir.empty();
  folder_.set(std::move(dir));
  if (set) clearProblem(ProblemKind::folder);
}

void Status::refreshTooltip() {
  if (!trayReady_.load()) return;
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sinkMu_);
    // Copied so that the sink runs without sinkMu_ held.
    sink = sink_;
  }
  if (sink) sink(tooltipText(read(events_.windowExists), currentStatus()));
}

void Status::setTooltipSink(std::function<void(const std::string&)> sink) {
  {
    std::lock_guard lock(sinkMu_);
    sink_ = std::move(sink);
  }
  // Set after the sink is stored, so whoever sees the flag also finds the sink. Nothing is sent
  // here; the first text goes out with the next refreshTooltip.
  trayReady_.store(true);
}

}  // namespace qc
