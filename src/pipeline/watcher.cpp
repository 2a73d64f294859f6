#include "pipeline/watcher.h"

#include <algorithm>
#include <vector>

#include "base/paths.h"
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

std::map<std::string, std::uintmax_t> baseline(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> known;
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
  const TimePoint now = clock_.now();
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

void watchLoop::tick() {
  if (!folderMayHaveChanged()) return;
  bool listed = false;
  const std::vector<std::string> names = listNames(dir_, listed);
  if (!listed) return;
  lookAgain_ = false;
  retryDue_ = TimePoint::max();
  std::vector<std::string> ready;
  for (const std::string& name : names) {
    if (!isScreenshot(name) || record_.wasProcessed(name) || known_.contains(name)) continue;
    if (auto r = retries_.find(name); r != retries_.end() && clock_.now() < r->second.next) {
      retryDue_ = std::min(retryDue_, r->second.next);
      continue;
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(dir_ / pathFromUTF8(name), ec);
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
    auto result = process_(dir_ / pathFromUTF8(name));
    if (result) {
      retries_.erase(name);
      continue;
    }
    if (notRetried(result.error())) continue;
    retryState& r = retries_[name];
    if (r.attempts < static_cast<int>(std::size(kBackoff))) {
      r.next = clock_.now() + kBackoff[r.attempts];
      retryDue_ = std::min(retryDue_, r.next);
      ++r.attempts;
      known_.erase(name);
    } else {
      log_.logf("포기 {}: {}번 다시 시도했지만 실패 — 다음에 시작할 때 다시 처리합니다", name, r.attempts);
      if (gaveUp_) gaveUp_(name);
    }
  }
}

void watcher::Start(const fs::path& dir) {
  if (running()) return;
  auto known = baseline(dir);
  std::lock_guard lock(mu_);
  if (loop_.joinable()) return;  // a concurrent start won
  watchLoop made(dir, std::move(known), clock_, log_, record_, process_);
  made.onGiveUp(gaveUp_);
  loop_ = std::jthread([this, loop = std::move(made)](std::stop_token stop) mutable {
    // Ticks every 700 ms. Ticks that fall due while a batch is being processed are not queued up:
    // at most one follows at once, then the period resumes.
    auto next = clock_.now() + kWatchPeriod;
    for (;;) {
      const auto now = clock_.now();
      if (next > now && !clock_.sleepFor(next - now, stop)) return;
      if (stop.stop_requested()) return;
      loop.tick();
      next += kWatchPeriod;
      const auto after = clock_.now();
      while (next + kWatchPeriod <= after) next += kWatchPeriod;
    }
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

void scanExisting(const fs::path& dir, TimePoint since, Logger& log, const ProcessedRecord& record,
                  const ProcessFn& process) {
  bool listed = false;
  std::vector<std::string> todo;
  for (const std::string& name : listNames(dir, listed)) {
    if (!isScreenshot(name) || record.wasProcessed(name)) continue;
    std::error_code ec;
    const auto modified = fs::last_write_time(dir / pathFromUTF8(name), ec);
    if (ec) continue;
    if (std::chrono::file_clock::to_sys(modified) < since) continue;
    todo.push_back(name);
  }
  if (todo.empty()) return;
  log.logf("꺼져 있는 동안 찍힌 스크린샷 {}개 처리", todo.size());
  for (const std::string& name : todo) {
    auto result = process(dir / pathFromUTF8(name));
    if (!result && is(result.error(), errKeyUnavailable)) return;
  }
}

}  // namespace qc
