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

WatchLoop::WatchLoop(fs::path dir, const Listing& known, const Clock& clock, Logger& log,
                     const ProcessedRecord& record, ProcessFn process, const Listing& incomplete)
    : dir_(std::move(dir)), clock_(clock), log_(log), record_(record), process_(std::move(process)) {
  for (const auto& [name, size] : known) files_[name] = {.stage = FileStage::known, .size = size};
  for (const auto& [name, size] : incomplete) files_[name] = {.stage = FileStage::cut, .size = size};
}

bool WatchLoop::folderMayHaveChanged() {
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

bool WatchLoop::watchedChanged() const {
  for (const auto& [name, f] : files_) {
    if (!f.watched) continue;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(dir_ / pathFromUTF8(name), ec);
    if ((ec ? std::nullopt : std::optional<std::uintmax_t>(size)) != f.seen) return true;
  }
  return false;
}

void WatchLoop::tick(std::stop_token stop) {
  if (!folderMayHaveChanged()) return;
  bool listed = false;
  const std::vector<std::string> names = listNames(dir_, listed);
  if (!listed) return;
  // What the last listing watched is looked at afresh; a file that only was watched is new again.
  std::erase_if(files_, [](const auto& e) {
    return e.second.stage == FileStage::unseen && e.second.retry.attempts == 0;
  });
  for (auto& [name, f] : files_) f.watched = false;
  retryDue_ = SteadyPoint::max();
  handOver(classify(names), stop);
}

std::vector<WatchLoop::Ready> WatchLoop::classify(const std::vector<std::string>& names) {
  const SteadyPoint now = clock_.steadyNow();
  std::vector<Ready> ready;
  for (const std::string& name : names) {
    if (!isScreenshot(name) || record_.wasProcessed(name)) continue;
    const auto found = files_.find(name);
    FileState* f = found == files_.end() ? nullptr : &found->second;
    const FileStage stage = f ? f->stage : FileStage::unseen;
    if (stage == FileStage::known || stage == FileStage::givenUp || stage == FileStage::awaitingKey) continue;
    if (f && f->retry.attempts > 0 && now < f->retry.next) {
      retryDue_ = std::min(retryDue_, f->retry.next);
      continue;
    }
    const fs::path path = dir_ / pathFromUTF8(name);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && st.type() != fs::file_type::regular) {
      // A folder, a pipe or a link to a device behind a screenshot's name never becomes one:
      // handed over at once, so that the pipeline says why it is skipped, and then known.
      FileState& known = files_[name];
      known.stage = FileStage::known;
      known.size = 0;
      ready.push_back({.name = name, .size = 0});
      continue;
    }
    const std::uintmax_t size = ec ? 0 : fs::file_size(path, ec);
    const std::optional<std::uintmax_t> seen = ec ? std::nullopt : std::optional<std::uintmax_t>(size);
    FileState& file = f ? *f : files_[name];
    if (stage == FileStage::cut) {
      // A file that was cut short is new again once its size changes. Growing does not move the
      // folder's time, so it is looked at on every tick until then.
      if (ec || size == file.size) {
        file.watched = true;
        file.seen = seen;
        continue;
      }
      file = {};
    }
    if (ec || size == 0) {
      // Looked at on every tick, alone: content written into it does not move the folder's time.
      file.watched = true;
      file.seen = seen;
      continue;
    }
    if (file.stage == FileStage::pending && file.size == size) {
      file.stage = FileStage::known;
      ready.push_back({.name = name, .size = size});
    } else {
      file.stage = FileStage::pending;
    }
    file.size = size;
  }
  lookAgain_ =
      std::ranges::any_of(files_, [](const auto& e) { return e.second.stage == FileStage::pending; });
  // `names` is sorted, so `ready` is in name order already.
  return ready;
}

void WatchLoop::handOver(const std::vector<Ready>& ready, std::stop_token stop) {
  for (const Ready& r : ready) {
    // Quitting or "중단": the files not handed over are left to the next start's pass.
    if (stop.stop_requested()) return;
    auto result = process_(dir_ / pathFromUTF8(r.name));
    FileState& f = files_[r.name];
    if (result) {
      f.retry = {};
      continue;
    }
    const Error& err = result.error();
    if (is(err, errStopped)) return;
    if (is(err, errPNGTruncated)) {
      // Not final: taken again when the file grows (or is rewritten) to another size. The size is
      // the one seen before the read: a file that went on growing while it was read differs from
      // it at once.
      f.stage = FileStage::cut;
      f.size = r.size;
      f.retry = {};
      lookAgain_ = true;
      continue;
    }
    if (is(err, errKeyUnavailable)) f.stage = FileStage::awaitingKey;
    if (notRetried(err)) continue;
    failed(r.name, f, err);
  }
}

void WatchLoop::failed(const std::string& name, FileState& f, const Error& err) {
  retryState& r = f.retry;
  if (r.attempts < static_cast<int>(kBackoff.size())) {
    r.next = clock_.steadyNow() + kBackoff[r.attempts];
    retryDue_ = std::min(retryDue_, r.next);
    ++r.attempts;
    f.stage = FileStage::retrying;
  } else if (isKind(err, ocrError)) {
    // The server or the network failed, not the file: taken again once the server answers.
    log_.logf("포기 {}: {}번 다시 시도했지만 실패 — 서버가 다시 응답하면 다시 처리합니다", name, r.attempts);
    f.stage = FileStage::givenUp;
    if (gaveUp_) gaveUp_(name);
  } else {
    log_.logf("포기 {}: {}번 다시 시도했지만 실패 — 다음에 시작할 때 다시 처리합니다", name, r.attempts);
    if (gaveUp_) gaveUp_(name);
  }
}

void WatchLoop::retakeGivenUp() {
  // Observed anew (two ticks with one size), then handed over with a fresh retry schedule.
  if (std::erase_if(files_, [](const auto& e) { return e.second.stage == FileStage::givenUp; }) > 0)
    lookAgain_ = true;
}

void WatchLoop::pass(TimePoint since, std::stop_token stop) {
  bool listed = false;
  const std::vector<std::string> names = listNames(dir_, listed);
  if (!listed) return;
  Listing mine;
  for (const std::string& name : names) {
    if (!isScreenshot(name) || record_.wasProcessed(name)) continue;
    const auto f = files_.find(name);
    if (f == files_.end()) continue;
    // Files on their way through the ticks stay there; new ones are the ticks' too.
    const FileStage stage = f->second.stage;
    if (stage == FileStage::unseen || stage == FileStage::pending || stage == FileStage::cut) continue;
    mine[name] = 0;
  }
  const Listing cut = scanExisting(dir_, mine, since, log_, record_, process_, stop);
  for (const auto& [name, size] : cut) {
    FileState& f = files_[name];
    f.stage = FileStage::cut;
    f.size = size;
    f.retry = {};
    lookAgain_ = true;
  }
  for (const auto& [name, size] : mine) {
    if (!record_.wasProcessed(name)) continue;
    FileState& f = files_[name];
    f.stage = FileStage::known;
    f.retry = {};
  }
  // A file waiting for a key that is gone from the folder waits no more.
  for (auto& [name, f] : files_)
    if (f.stage == FileStage::awaitingKey && !std::binary_search(names.begin(), names.end(), name))
      f.stage = FileStage::known;
}

int WatchLoop::givenUpCount() const {
  return static_cast<int>(std::ranges::count_if(files_, [](const auto& e) {
    return e.second.stage == FileStage::givenUp || e.second.stage == FileStage::awaitingKey;
  }));
}

int WatchLoop::retrying() const {
  return static_cast<int>(std::ranges::count_if(files_, [](const auto& e) {
    const int attempts = e.second.retry.attempts;
    return attempts > 0 && attempts < static_cast<int>(kBackoff.size());
  }));
}

SteadyPoint WatchLoop::retryDue() const { return retryDue_; }

void WatchLoop::retryNow() {
  const SteadyPoint now = clock_.steadyNow();
  for (auto& [name, f] : files_) {
    if (f.retry.attempts == 0 || f.retry.attempts >= static_cast<int>(kBackoff.size())) continue;
    f.retry.next = now;
    retryDue_ = now;
  }
}

std::optional<SteadyPoint> watcher::nextRetry() const { return nextRetry_.get(); }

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
  WatchLoop made(dir, std::move(known), clock_, log_, record_, process_, std::move(incomplete));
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
      givenUp_.store(loop.givenUpCount());
      // What the window shows of the retries: how many wait, and when the first falls due.
      retrying_.store(loop.retrying());
      const SteadyPoint due = loop.retryDue();
      if (due == SteadyPoint::max())
        nextRetry_.clear();
      else
        nextRetry_.set(due);
      next += kWatchPeriod;
      const auto after = clock_.steadyNow();
      while (next + kWatchPeriod <= after) next += kWatchPeriod;
    }
    givenUp_.store(0);   // what the loop gave up waits for the next start's pass
    retrying_.store(0);  // the loop's retries end with it
    nextRetry_.clear();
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
