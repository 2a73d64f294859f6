#include "pipeline/watcher.h"

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "decode/png.h"
#include "server/errors.h"

namespace qc {

namespace fs = std::filesystem;

bool isScreenshot(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  std::string_view ext = name.substr(dot);
  if (ext.size() != 4) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

Listing baseline(const fs::path& dir) {
  Listing known;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeErr;
    const auto status = it->status(sizeErr);
    if (sizeErr) continue;
    std::uintmax_t size = fs::is_regular_file(status) ? it->file_size(sizeErr) : 0;
    if (sizeErr) continue;
    known[pathText(it->path().filename())] = size;
  }
  return known;
}

namespace {

// Names of the folder's entries in byte order; empty when it cannot be listed.
std::vector<std::string> listNames(const fs::path& dir, bool& ok) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  ok = !ec;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
    names.push_back(pathText(it->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// Errors after which trying again cannot help: no device key can be had, or the server will
// never read this image.
bool notRetried(const Error& err) { return is(err, errKeyUnavailable) || isKind(err, permanentError); }

}  // namespace

bool watchLoop::folderMayHaveChanged() {
  const SteadyPoint now = clock_.steadyNow();
  std::error_code ec;
  // Read before the listing: a name added while the listing runs moves the time past this value.
  const fs::file_time_type stamp = fs::last_write_time(dir_, ec);
  const bool due = ec || !listed_ || stamp != listedStamp_ || stampFresh_ || lookAgain_ || now >= retryDue_ ||
                   now - listedAt_ >= kFullListingPeriod;
  if (!due) return false;
  listed_ = true;
  listedStamp_ = stamp;
  // A name added within the time stamp's resolution of this reading would leave it unchanged.
  stampFresh_ = ec || fs::file_time_type::clock::now() - stamp < std::chrono::seconds(2);
  listedAt_ = now;
  return true;
}

void watchLoop::tick(std::stop_token stop) {
  if (!folderMayHaveChanged()) return;
  bool listed = false;
  const std::vector<std::string> names = listNames(dir_, listed);
  if (!listed) return;
  lookAgain_ = false;
  retryDue_ = SteadyPoint::max();
  const SteadyPoint now = clock_.steadyNow();
  std::vector<std::string> ready;
  for (const std::string& name : names) {
    if (!isScreenshot(name) || record_.wasProcessed(name)) continue;
    const auto cut = incomplete_.find(name);
    if (cut == incomplete_.end() && known_.contains(name)) continue;
    if (auto r = retries_.find(name); r != retries_.end() && now < r->second.next) {
      retryDue_ = std::min(retryDue_, r->second.next);
      continue;
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(dir_ / pathFromUTF8(name), ec);
    if (cut != incomplete_.end()) {
      // A file that was cut short is new again once its size changes; growing does not move the
      // folder's time, so it is looked at on every tick until then.
      lookAgain_ = true;
      if (ec || size == cut->second) continue;
      incomplete_.erase(cut);
      known_.erase(name);
    }
    if (ec || size == 0) {
      lookAgain_ = true;
      continue;
    }
    auto p = pending_.find(name);
    if (p != pending_.end() && p->second == size) {
      ready.push_back(name);
      pending_.erase(p);
      known_[name] = size;
    } else {
      pending_[name] = size;
    }
  }
  lookAgain_ = lookAgain_ || !pending_.empty();
  // `names` is sorted, so `ready` is in name order already.
  for (const std::string& name : ready) {
    // Quitting or "중단": the files not handed over are left to the next start's pass.
    if (stop.stop_requested()) return;
    const fs::path path = dir_ / pathFromUTF8(name);
    auto result = process_(path);
    if (result) {
      retries_.erase(name);
      continue;
    }
    if (is(result.error(), errStopped)) return;
    if (is(result.error(), errPNGTruncated)) {
      // Not final: taken again when the file grows (or is rewritten) to another size.
      std::error_code ec;
      incomplete_[name] = fs::file_size(path, ec);
      retries_.erase(name);
      lookAgain_ = true;
      continue;
    }
    if (notRetried(result.error())) continue;
    retryState& r = retries_[name];
    if (r.attempts < static_cast<int>(std::size(kBackoff))) {
      r.next = clock_.steadyNow() + kBackoff[r.attempts];
      retryDue_ = std::min(retryDue_, r.next);
      ++r.attempts;
      known_.erase(name);
    } else {
      log_.logf("포기 {}: {}번 다시 시도했지만 실패 — 다음에 시작할 때 다시 처리합니다", name, r.attempts);
      if (gaveUp_) gaveUp_(name);
    }
  }
}

int watchLoop::retrying() const {
  int n = 0;
  for (const auto& [name, r] : retries_) n += r.attempts < static_cast<int>(std::size(kBackoff));
  return n;
}

SteadyPoint watchLoop::retryDue() const { return retryDue_; }

void watchLoop::retryNow() {
  const SteadyPoint now = clock_.steadyNow();
  for (auto& [name, r] : retries_) {
    if (r.attempts >= static_cast<int>(std::size(kBackoff))) continue;
    r.next = now;
    retryDue_ = now;
  }
}

std::optional<SteadyPoint> watcher::nextRetry() const {
  const std::int64_t at = nextRetryNs_.load();
  if (at == 0) return std::nullopt;
  return SteadyPoint(std::chrono::duration_cast<SteadyPoint::duration>(std::chrono::nanoseconds(at)));
}

void watcher::Start(const fs::path& dir) {
  if (running()) return;
  Start(dir, baseline(dir));
}

void watcher::Start(const fs::path& dir, Listing known, Listing incomplete) {
  std::lock_guard lock(mu_);
  if (loop_.joinable() || quit_.stop_requested()) return;  // a loop runs already, or the program quits
  watchLoop made(dir, std::move(known), clock_, log_, record_, process_, std::move(incomplete));
  made.onGiveUp(gaveUp_);
  loop_ = std::jthread([this, loop = std::move(made)](std::stop_token stop) mutable {
    // Ticks every 700 ms on the monotonic clock. Ticks that fall due while a batch is being
    // processed are not queued up: at most one follows at once, then the period resumes.
    auto next = clock_.steadyNow() + kWatchPeriod;
    for (;;) {
      const auto now = clock_.steadyNow();
      if (next > now && !clock_.sleepFor(next - now, stop)) break;
      if (stop.stop_requested() || quit_.stop_requested()) break;
      if (retryNowAsked_.exchange(false)) loop.retryNow();
      loop.tick(stop);
      // What the window shows of the retries: how many wait, and when the first falls due.
      retrying_.store(loop.retrying());
      const SteadyPoint due = loop.retryDue();
      nextRetryNs_.store(
          due == SteadyPoint::max()
              ? 0
              : std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count());
      next += kWatchPeriod;
      const auto after = clock_.steadyNow();
      while (next + kWatchPeriod <= after) next += kWatchPeriod;
    }
    retrying_.store(0);  // the loop's retries end with it
    nextRetryNs_.store(0);
  });
}

void watcher::Stop() {
  std::jthread loop;
  {
    std::lock_guard lock(mu_);
    loop = std::move(loop_);
  }
  if (loop.joinable()) {
    loop.request_stop();
    loop.join();
  }
}

bool watcher::running() const {
  std::lock_guard lock(mu_);
  return loop_.joinable();
}

Listing scanExisting(const fs::path& dir, const Listing& listing, TimePoint since, Logger& log,
                     const ProcessedRecord& record, const ProcessFn& process, std::stop_token stop) {
  // Some systems keep a file's time in whole seconds only (Windows through the C library): a
  // screenshot written in the same second as `since` counts as written at or after it.
  const TimePoint from = since == TimePoint::min() ? since : std::chrono::floor<std::chrono::seconds>(since);
  std::vector<std::string> todo;
  for (const auto& [name, size] : listing) {  // a map: in name order
    if (!isScreenshot(name) || record.wasProcessed(name)) continue;
    std::error_code ec;
    const auto modified = fs::last_write_time(dir / pathFromUTF8(name), ec);
    if (ec) continue;
    if (std::chrono::file_clock::to_sys(modified) < from) continue;
    todo.push_back(name);
  }
  Listing incomplete;
  if (todo.empty()) return incomplete;
  log.logf("꺼져 있는 동안 찍힌 스크린샷 {}개 처리", todo.size());
  for (const std::string& name : todo) {
    if (stop.stop_requested()) break;
    const fs::path path = dir / pathFromUTF8(name);
    auto result = process(path);
    if (result) continue;
    if (is(result.error(), errKeyUnavailable) || is(result.error(), errStopped)) break;
    if (is(result.error(), errPNGTruncated)) {
      std::error_code ec;
      incomplete[name] = fs::file_size(path, ec);
    }
  }
  return incomplete;
}

Listing scanExisting(const fs::path& dir, TimePoint since, Logger& log, const ProcessedRecord& record,
                     const ProcessFn& process, std::stop_token stop) {
  return scanExisting(dir, baseline(dir), since, log, record, process, std::move(stop));
}

}  // namespace qc
