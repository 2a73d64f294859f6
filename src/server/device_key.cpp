#include "server/device_key.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/json_scan.h"
#include "base/priority.h"
#include "base/text.h"
#include "build_config.h"
#include "server/errors.h"

namespace qc {

namespace {

using namespace std::chrono_literals;

// The answer to a key request; members of another type stay empty.
struct KeyAnswer {
  std::string key;
  std::int64_t keyID = 0;
  std::string error;
  std::string message;
  std::int64_t retryAfter = 0;
};

KeyAnswer readKeyAnswer(std::string_view body) {
  KeyAnswer a;
  auto members = jsonMembers(body, kAnswerDepth, {"key", "key_id", "error", "message", "retry_after"});
  if (!members) return a;
  auto text = [&](std::string_view name) {
    auto raw = lastMember(*members, name);
    return raw ? jsonStringOf(*raw).value_or("") : std::string();
  };
  auto integer = [&](std::string_view name) {
    auto raw = lastMember(*members, name);
    return raw ? jsonIntegerOf(*raw).value_or(0) : 0;
  };
  a.key = text("key");
  a.keyID = integer("key_id");
  a.error = clipText(text("error"));
  a.message = clipText(text("message"));
  a.retryAfter = integer("retry_after");
  return a;
}

bool validKey(std::string_view key) { return key.size() >= 4 && key.starts_with(deviceKeyPrefix()); }

// "Retry-After" as a whole number of seconds; anything else (an HTTP date) is no wait.
std::int64_t retryAfterHeader(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view v = *value;
  if (v.starts_with('+')) v.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return 0;
  return n;
}

}  // namespace

std::string_view deviceKeyPrefix() { return QC_DEVICE_KEY_PREFIX; }

std::string keyStoreProblem(const Error& err) {
  return fmt::format("{} — 잠금을 풀고 Companion 을 다시 시작하세요. 처리한 스냅샷은 그때까지 보관합니다",
                     playerText(err));
}

std::string keychainUser(std::string_view baseURL) {
  std::string whole(baseURL);
  CURLU* url = curl_url();
  if (url == nullptr) return whole;
  std::string out = whole;
  // Any scheme is accepted, as long as the address names one; a bare "host:port" has none.
  if (curl_url_set(url, CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0') {
      out = host;
      if (curl_url_get(url, CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr)
        out += std::string(":") + port;
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(url);
  return out;
}

DeviceKeys::DeviceKeys(const Config& config, const Clock& clock, Logger& log, Status& status,
                       tokenStore& store, const HttpClients& http, UploadPause& pause)
    : config_(config), clock_(clock), log_(log), status_(status), store_(store), http_(http), pause_(pause) {}

DeviceKeys::~DeviceKeys() { stopBackground(); }

void DeviceKeys::stopBackground() {
  std::lock_guard lock(taskMu_);
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
  // The read itself cannot be cut: a store that does not answer is waited for here as it would
  // be by any call.
  if (lookup_.joinable()) lookup_.join();
}

void DeviceKeys::beginFirstLookup() {
  std::lock_guard lock(taskMu_);
  if (lookup_.joinable()) return;
  firstLookupPending_.store(true);
  {
    std::lock_guard done(lookupMu_);
    lookupDone_ = false;
  }
  auto finish = [this] {
    {
      std::lock_guard done(lookupMu_);
      lookupDone_ = true;
    }
    lookupCv_.notify_all();
  };
  try {
    lookup_ = std::jthread([this, finish] {
      firstLookup();
      finish();
      status_.refreshTooltip();
    });
  } catch (const std::system_error&) {
    // Without a task of its own the read is left to the key task, as any later read.
    firstLookupPending_.store(false);
    finish();
  }
}

bool DeviceKeys::awaitFirstLookup(std::chrono::nanoseconds limit, std::stop_token stop) {
  std::unique_lock lock(lookupMu_);
  return lookupCv_.wait_for(lock, stop, limit, [this] { return lookupDone_; });
}

Result<std::string> DeviceKeys::storedKey() {
  auto got = store_.Get();
  if (!got && is(got.error(), errStoreMissing)) {
    // Nothing can be stored, so nothing is: a key is issued and kept in memory for the run.
    if (!storeMissing_.exchange(true)) {
      unsavedLogged_.store(true);  // the refused save that follows says nothing new
      log_.logf("{} — 기기 키를 이번 실행 동안만 메모리에 두고 씁니다. {}", got.error().message(),
                keyStoreHelp());
      status_.recordProblem(ProblemKind::keyStore,
                            fmt::format("{} — {}", playerText(got.error()), keyStoreAdvice()));
    }
    return std::string();
  }
  if (!got) return fail(got.error());
  std::string key(trimSpace(*got));
  if (!key.empty() && !validKey(key)) {
    log_.logf("이전 버전의 계정 연결 토큰을 지우고 기기 키를 새로 받습니다");
    if (auto del = store_.Delete(); !del) return fail(del.error());
    key.clear();
  }
  haveKey_.store(!key.empty());
  return key;
}

Error DeviceKeys::blockedNow() const { return makeBlockedError(blockMessage_.load()); }

Result<std::string> DeviceKeys::deviceKey() {
  if (blocked_.load()) return fail(blockedNow());
  // Until the background task has read the store, the key is not known yet: no key is usable now,
  // and the message says so rather than that none could be had.
  if (firstLookupPending_.load())
    return fail(Error("기기 키를 OS 키체인에서 아직 읽는 중입니다", &errKeyUnavailable));
  if (auto held = unsavedKey()) return *held;
  if (auto key = storedKey(); !key || !key->empty()) return key;

  std::lock_guard lock(issueMutex_);
  // Another task may have stored a key while this one waited for the lock.
  if (auto held = unsavedKey()) return *held;
  if (auto key = storedKey(); !key || !key->empty()) return key;
  if (blocked_.load()) return fail(blockedNow());
  if (nextIssueAt_.ahead(clock_.steadyNow())) return fail(Error(errKeyUnavailable));
  return issueKey();
}

Result<std::string> DeviceKeys::issueKey() {
  HttpRequest req{.method = "POST",
                  .url = config_.baseURL + "/api/companion/keys",
                  .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                  .body = nlohmann::json{{"companion", kVersion}}.dump()};
  auto resp = http_.apiClient.send(req, kKeyReadLimit);
  // Cut by quitting: no failure to count, the next start asks again.
  if (!resp && is(resp.error(), errStopped)) return fail(resp.error());
  if (!resp)
    return fail(issueFailed(0s, fmt::format("서버에 연결하지 못했습니다 ({})", resp.error().message()),
                            playerText(resp.error())));

  const KeyAnswer a = readKeyAnswer(resp->body);
  const int status = resp->status;
  if (status == 200 || status == 201) {
    if (!validKey(a.key))
      return fail(issueFailed(0s, fmt::format("서버 응답을 읽지 못했습니다 (HTTP {})", status)));
    if (auto set = store_.Set(a.key); !set) {
      keepUnsaved(a.key, set.error());
    } else {
      std::lock_guard lock(unsavedMu_);
      unsaved_.reset();  // a save that works replaces a key held in memory
    }
    haveKey_.store(true);
    issueFailures_.store(0);
    nextIssueAt_.clear();
    pause_.pausedUntil.clear();
    if (!quietRefusals()) log_.logf("기기 키를 받았습니다 (#{})", a.keyID);
    status_.serverAnswered();
    // A stored key ends the problems about the key and its store (and, as before, a plain one);
    // a missing folder or an upload pause is not its business. A key the store refused keeps
    // the store's problem.
    if (!unsavedKey()) {
      for (ProblemKind kind : {ProblemKind::key, ProblemKind::keyStore, ProblemKind::other})
        status_.clearProblem(kind);
    }
    return a.key;
  }
  if (status == 403) return fail(markBlocked(a.message));
  if (status == 429) {
    std::int64_t wait = a.retryAfter > 0 ? a.retryAfter : retryAfterHeader(resp->header("Retry-After"));
    // At most a year, so that now + wait stays within the clock's range whatever the server says.
    wait = std::clamp<std::int64_t>(wait, 0, 86400 * 365);
    return fail(issueFailed(std::chrono::seconds(wait),
                            a.message.empty() ? "기기 키 발급 요청이 너무 많습니다" : a.message));
  }
  return fail(issueFailed(0s, a.message.empty() ? fmt::format("HTTP {}", status) : a.message));
}

void DeviceKeys::keepUnsaved(const std::string& key, const Error& why) {
  {
    std::lock_guard lock(unsavedMu_);
    unsaved_ = key;
  }
  if (unsavedLogged_.exchange(true)) return;
  // The store's error names the store, never the key.
  log_.logf("기기 키를 OS 키체인에 저장하지 못했습니다 ({}) — 이번 실행 동안만 메모리에 두고 씁니다. {}",
            clipText(why.message()), keyStoreHelp());
  status_.recordProblem(ProblemKind::keyStore,
                        fmt::format("기기 키를 키 보관함에 저장하지 못해 이번 실행 동안만 씁니다 ({}) — {}",
                                    clipText(why.message(), kSystemTextChars), keyStoreHelp()));
}

std::optional<std::string> DeviceKeys::unsavedKey() const {
  std::lock_guard lock(unsavedMu_);
  return unsaved_;
}

void DeviceKeys::firstLookup() {
  auto key = storedKey();
  firstLookupPending_.store(false);
  if (!key) {
    log_.line(key.error().message());
    status_.recordProblem(ProblemKind::keyStore, keyStoreProblem(key.error()));
  } else if (key->empty()) {
    log_.logf("기기 키가 없습니다 — 처음 업로드할 때 받습니다 ({})", config_.baseURL);
  }
}

std::optional<SteadyPoint> DeviceKeys::nextIssue() const { return nextIssueAt_.get(); }

Error DeviceKeys::issueFailed(std::chrono::nanoseconds minWait, std::string_view reason,
                              std::string_view shown) {
  return bookFailure(minWait, reason, true, shown);
}

Error DeviceKeys::newKeyRefused() {
  const int n = refusedInRow_.fetch_add(1) + 1;
  const std::chrono::seconds wait = keyBackoff.after(n);
  // Logged while the wait grows; once it stays at its last step, only the status shows it.
  return bookFailure(wait, "새 기기 키도 거부되었습니다", n <= static_cast<int>(keyBackoff.size()));
}

void DeviceKeys::keyAccepted() { refusedInRow_.store(0); }

bool DeviceKeys::quietRefusals() const { return refusedInRow_.load() >= static_cast<int>(keyBackoff.size()); }

Error DeviceKeys::bookFailure(std::chrono::nanoseconds minWait, std::string_view reason, bool logIt,
                              std::string_view shown) {
  const int n = issueFailures_.fetch_add(1) + 1;
  std::chrono::nanoseconds wait = keyBackoff.after(n);
  if (minWait > wait) wait = minWait;
  nextIssueAt_.set(clock_.steadyNow() + wait);
  if (logIt)
    log_.logf("기기 키 발급 실패: {} — {} 뒤 다시 시도합니다", reason,
              formatDuration(std::chrono::round<std::chrono::seconds>(wait)));
  status_.recordProblem(ProblemKind::key,
                        fmt::format("기기 키를 받지 못했습니다 — 잠시 후 다시 시도합니다 ({})",
                                    shown.empty() ? reason : shown));
  return makeKeyError(reason);
}

Error DeviceKeys::markBlocked(std::string reason) {
  if (reason.empty()) reason = "이 기기는 업로드가 차단되었습니다.";
  // The message goes first, so that whoever sees the flag finds it.
  blockMessage_.store(reason);
  blocked_.store(true);
  log_.logf("업로드 차단됨: {} — outbox 는 그대로 둡니다", reason);
  status_.recordProblem(ProblemKind::blocked, "업로드 차단됨 — " + reason);
  return makeBlockedError(reason);
}

Error DeviceKeys::keyRejected(int status, std::string_view body) {
  const ocrAPIError e = readAPIError(body);
  if (status == 403) return markBlocked(clipText(e.message));
  {
    std::lock_guard lock(unsavedMu_);
    unsaved_.reset();
  }
  if (auto del = store_.Delete(); !del) log_.logf("기기 키 삭제 실패: {}", del.error().message());
  haveKey_.store(false);
  if (!quietRefusals())
    log_.logf("서버가 기기 키를 거부했습니다 (HTTP {} {}) — 새 키를 받습니다", status, clipText(e.error));
  return Error(errKeyInvalid);
}

bool DeviceKeys::ensureKey(std::function<TimePoint()> firstRun, KeyTaskWork work) {
  if ((haveKey_.load() && !firstLookupPending_.load()) || blocked_.load()) return false;
  if (nextIssueAt_.ahead(clock_.steadyNow())) return false;
  bool expected = false;
  if (!issuing_.compare_exchange_strong(expected, true)) return false;

  std::lock_guard lock(taskMu_);
  // The task before has cleared issuing_ as its last step: joining it waits at most for its return.
  if (task_.joinable()) task_.join();
  try {
    task_ =
        std::jthread([this, firstRun = std::move(firstRun), work = std::move(work)](std::stop_token stop) {
          // The key request, the flush and the catch-up pass are background work.
          enterBackgroundPriority();
          struct ClearIssuing {
            std::atomic<bool>& flag;
            ~ClearIssuing() { flag.store(false); }
          } clear{issuing_};
          {
            // The first read of the store, if it is still under way, tells what it found.
            std::unique_lock lock(lookupMu_);
            if (!lookupCv_.wait(lock, stop, [this] { return lookupDone_; })) return;
          }
          if (auto key = deviceKey(); !key) {
            status_.refreshTooltip();
            return;
          }
          if (work.flush) work.flush();
          if (work.scan && firstRun && !stop.stop_requested()) work.scan(firstRun(), stop);
          status_.refreshTooltip();
        });
  } catch (const std::system_error&) {
    issuing_.store(false);
    return false;
  }
  return true;
}

}  // namespace qc
