#include "pipeline/watcher.h"

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "base/priority.h"
#include "decode/png.h"
#include "pipeline/process.h"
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
                   now - listedAt_ >= kFullListingPeriod || watchedChanged();
  if (!due) return false;
  listed_ = true;
  listedStamp_ = stamp;
  // A name added within the time stamp's resolution of this reading would leave it unchanged.
  stampFresh_ = ec || fs::file_time_type::clock::now() - stamp < std::chrono::seconds(2);
  listedAt_ = now;
  return true;
}

bool watchLoop::watchedChanged() const {
  for (const auto& [name, seen] : watched_) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(dir_ / pathFromUTF8(name), ec);
    if ((ec ? std::nullopt : std::optional<std::uintmax_t>(size)) != seen) return true;
  }
  return false;
}

void watchLoop::tick(std::stop_token stop) {
  if (!folderMayHaveChanged()) return;
  bool listed = false;
  const std::vector<std::string> names = listNames(dir_, listed);
  if (!listed) return;
  lookAgain_ = false;
  watched_.clear();
  retryDue_ = SteadyPoint::max();
  const SteadyPoint now = clock_.steadyNow();
  std::vector<std::string> ready;
  std::map<std::string, std::uintmax_t> sizeBefore;  // of each ready file, as last seen before its read
  for (const std::string& name : names) {
    if (!isScreenshot(name) || record_.wasProcessed(name)) continue;
    const auto cut = incomplete_.find(name);
    if (cut == incomplete_.end() && known_.contains(name)) continue;
    if (auto r = retries_.find(name); r != retries_.end() && now < r->second.next) {
      retryDue_ = std::min(retryDue_, r->second.next);
      continue;
    }
    const fs::path path = dir_ / pathFromUTF8(name);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && st.type() != fs::file_type::regular) {
      // A folder, a pipe or a link to a device behind a screenshot's name never becomes one:
      // handed over at once, so that the pipeline says why it is skipped, and then known.
      ready.push_back(name);
      pending_.erase(name);
      incomplete_.erase(name);
      known_[name] = 0;
      continue;
    }
    const std::uintmax_t size = ec ? 0 : fs::file_size(path, ec);
    const std::optional<std::uintmax_t> seen = ec ? std::nullopt : std::optional<std::uintmax_t>(size);
    if (cut != incomplete_.end()) {
      // A file that was cut short is new again once its size changes. Growing does not move the
      // folder's time, so it is looked at on every tick until then.
      if (ec || size == cut->second) {
        watched_[name] = seen;
        continue;
      }
      incomplete_.erase(cut);
      known_.erase(name);
    }
    if (ec || size == 0) {
      // Looked at on every tick, alone: content written into it does not move the folder's time.
      watched_[name] = seen;
      continue;
    }
    auto p = pending_.find(name);
    if (p != pending_.end() && p->second == size) {
      ready.push_back(name);
      pending_.erase(p);
      known_[name] = size;
      sizeBefore[name] = size;
    } else {
      pending_[name] = size;
    }
  }
  lookAgain_ = !pending_.empty();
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
      // Not final: taken again when the file grows (or is rewritten) to another size. The size is
      // the one seen before the read: a file that went on growing while it was read differs from
      // it at once.
      incomplete_[name] = sizeBefore[name];
      retries_.erase(name);
      lookAgain_ = true;
      continue;
    }
    if (is(result.error(), errKeyUnavailable)) awaitingKey_.insert(name);
    if (notRetried(result.error())) continue;
    retryState& r = retries_[name];
    if (r.attempts < static_cast<int>(std::size(kBackoff))) {
      r.next = clock_.steadyNow() + kBackoff[r.attempts];
      retryDue_ = std::min(retryDue_, r.next);
      ++r.attempts;
      known_.erase(name);
    } else if (isKind(result.error(), ocrError)) {
      // The server or the network failed, not the file: taken again once the server answers.
      log_.logf("포기 {}: {}번 다시 시도했지만 실패 — 서버가 다시 응답하면 다시 처리합니다", name,
                r.attempts);
      givenUp_.insert(name);
      if (gaveUp_) gaveUp_(name);
    } else {
      log_.logf("포기 {}: {}번 다시 시도했지만 실패 — 다음에 시작할 때 다시 처리합니다", name, r.attempts);
      if (gaveUp_) gaveUp_(name);
    }
  }
}

void watchLoop::retakeGivenUp() {
  for (const std::string& name : givenUp_) {
    // Observed anew (two ticks with one size), then handed over with a fresh retry schedule.
    known_.erase(name);
    retries_.erase(name);
  }
  if (!givenUp_.empty()) lookAgain_ = true;
  givenUp_.clear();
}

void watchLoop::pass(TimePoint since, std::stop_token stop) {
  bool listed = false;
  const std::vector<std::string> names = listNames(dir_, listed);
  if (!listed) return;
  Listing mine;
  for (const std::string& name : names) {
    if (!isScreenshot(name) || record_.wasProcessed(name)) continue;
    // Files on their way through the ticks stay there; new ones are the ticks' too.
    if (pending_.contains(name) || incomplete_.contains(name)) continue;
    if (!known_.contains(name) && !retries_.contains(name)) continue;
    mine[name] = 0;
  }
  const Listing cut = scanExisting(dir_, mine, since, log_, record_, process_, stop);
  for (const auto& [name, size] : cut) {
    incomplete_[name] = size;
    known_[name] = size;
    retries_.erase(name);
    lookAgain_ = true;
  }
  for (const auto& [name, size] : mine) {
    if (!record_.wasProcessed(name)) continue;
    retries_.erase(name);
    givenUp_.erase(name);
    awaitingKey_.erase(name);
  }
  // A file waiting for a key that is gone from the folder waits no more.
  std::erase_if(awaitingKey_, [&](const std::string& name) {
    return !std::binary_search(names.begin(), names.end(), name);
  });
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
  // A pass running on another task holds these files: the loop leaves them to it.
  if (held_) known.insert(held_->begin(), held_->end());
  retake_.store(false);
  watchLoop made(dir, std::move(known), clock_, log_, record_, process_, std::move(incomplete));
  made.onGiveUp(gaveUp_);
  loop_ = std::jthread([this, loop = std::move(made)](std::stop_token stop) mutable {
    // Screenshots are processed beside the game: its threads come first.
    enterBackgroundPriority();
    // Ticks every 700 ms on the monotonic clock. Ticks that fall due while a batch is being
    // processed are not queued up: at most one follows at once, then the period resumes.
    auto next = clock_.steadyNow() + kWatchPeriod;
    for (;;) {
      const auto now = clock_.steadyNow();
      if (next > now && !clock_.sleepFor(next - now, stop)) break;
      if (stop.stop_requested() || quit_.stop_requested()) break;
      if (auto since = takeQueuedPass()) loop.pass(*since, stop);
      if (retake_.exchange(false)) loop.retakeGivenUp();
      if (retryNowAsked_.exchange(false)) {
        // "지금 다시 시도" counts the given-up screenshots among those waiting: they go too.
        loop.retakeGivenUp();
        loop.retryNow();
      }
      loop.tick(stop);
      waiting_.store(loop.waiting());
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
    waiting_.store(0);   // what the loop gave up waits for the next start's pass
    retrying_.store(0);  // the loop's retries end with it
    nextRetryNs_.store(0);
  });
}

std::optional<TimePoint> watcher::takeQueuedPass() {
  std::lock_guard lock(mu_);
  std::optional<TimePoint> since = queued_;
  queued_.reset();
  return since;
}

void watcher::catchUp(const fs::path& dir, TimePoint since, const PassFn& pass, std::stop_token stop) {
  const Listing listing = baseline(dir);
  {
    std::lock_guard lock(mu_);
    if (loop_.joinable()) {
      queued_ = queued_ ? std::min(*queued_, since) : since;
      return;
    }
    held_ = listing;
  }
  (void)pass(dir, listing, since, stop);
  std::lock_guard lock(mu_);
  held_.reset();
}

void watcher::Stop() {
  std::jthread loop;
  {
    std::lock_guard lock(mu_);
    loop = std::move(loop_);
    queued_.reset();  // a pass handed to the loop ends with it, as its files' watching does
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
    std::error_code ec;
    // The size before the read: a file that goes on growing while it is read differs from it.
    const std::uintmax_t before = fs::file_size(path, ec);
    auto result = process(path);
    if (result) continue;
    if (is(result.error(), errKeyUnavailable) || is(result.error(), errStopped)) break;
    if (is(result.error(), errPNGTruncated)) incomplete[name] = ec ? 0 : before;
  }
  return incomplete;
}

Listing scanExisting(const fs::path& dir, TimePoint since, Logger& log, const ProcessedRecord& record,
                     const ProcessFn& process, std::stop_token stop) {
  return scanExisting(dir, baseline(dir), since, log, record, process, std::move(stop));
}

}  // namespace qc
