#pragma once
// The anonymous device key: issued by the server on first need, kept in the credential store
// (never logged or written to a file), replaced after a 401,
// refused during the back-off after failed issues, and refused for good once the server has
// blocked the device.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/atomic_text.h"
#include "base/backoff.h"
#include "base/clock.h"
#include "base/deadline.h"
#include "base/error.h"
#include "base/log.h"
#include "server/http.h"
#include "server/key_store.h"
#include "server/upload_pause.h"
#include "status/config.h"
#include "status/status.h"

namespace qc {

// A valid key begins with this and is at least four characters long.
std::string_view deviceKeyPrefix();

// Waits after the 1st, 2nd, ... failed issue in a row; the last one repeats.
inline constexpr BackoffTable<5> keyBackoff{{std::chrono::seconds(30), std::chrono::seconds(60),
                                             std::chrono::seconds(120), std::chrono::seconds(300),
                                             std::chrono::seconds(600)}};

// How long the start of the tray waits for the first read of the store (see beginFirstLookup).
inline constexpr std::chrono::seconds kFirstLookupWait{2};

// The credential store's account name for a server address: its host with the port, if any;
// the whole address when it has no scheme or host.
std::string keychainUser(std::string_view baseURL);

// What the background key task does once it holds a key.
struct KeyTaskWork {
  std::function<void()> flush;                                 // send the outbox
  std::function<void(TimePoint since, std::stop_token)> scan;  // process screenshots taken since then
};

// The problem a player sees when the credential store fails to read: what failed, and what to do.
std::string keyStoreProblem(const Error& err);

class DeviceKeys {
 public:
  DeviceKeys(const Config& config, const Clock& clock, Logger& log, Status& status, tokenStore& store,
             const HttpClients& http, UploadPause& pause);
  ~DeviceKeys();  // asks the background task to stop and waits for it
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;

  // Reads the store: the key (trimmed), or empty when none is stored. A value of an earlier
  // version (without the prefix) is deleted and read as none. Sets haveKey from the result;
  // a store failure leaves the flags alone. A store that is not there at all (errStoreMissing)
  // reads as empty, like a store that refuses to save: a key is then issued and held in memory
  // for the run. That is logged and shown once.
  Result<std::string> storedKey();

  // The key for an authorised call: the stored one, else a newly issued one. A key that was
  // issued but that the store refused to keep is held in memory for the rest of the run and
  // given instead (until a 401 drops it); no further key is issued. Fails with a
  // blockedError when blocked, with errKeyUnavailable itself during the back-off, with a keyError
  // when the issue fails, or with the store's error. One issue at a time: a caller that waited
  // finds the key the other stored.
  Result<std::string> deviceKey();

  // Books a failed issue and starts the back-off: the next wait from keyBackoff, at least
  // `minWait`. Logs the reason, sets the status problem (with `shown`, the player's reading of
  // the reason, when given) and returns a keyError with the reason.
  Error issueFailed(std::chrono::nanoseconds minWait, std::string_view reason, std::string_view shown = {});

  // Books the refusal (401) of a key issued for the same call as a failed issue, on the key
  // schedule counted over such refusals in a row: 30 s, 1, 2, 5, 10 min, then every 10 min, until
  // a key is accepted. A server that refuses every new key thus gets two keys per wait, not two
  // every 30 s. Logged while the wait grows; after that the key lines of each round are left out
  // (the status keeps the problem). Returns a keyError.
  Error newKeyRefused();

  // An authorised call was answered with something other than 401 or 403: the key works, and
  // the schedule of refused new keys starts again.
  void keyAccepted();

  // Enters the blocked state for the rest of the process; returns a blockedError.
  Error markBlocked(std::string reason);

  // Handles a 401 or 403 answer to an authorised call: 403 blocks; 401 deletes the stored key
  // and returns errKeyInvalid, so that the caller tries once more with a new key.
  Error keyRejected(int status, std::string_view body);

  // Starts fetching a key in the background when none is held, the device is not blocked, the
  // back-off has passed and no such task runs. With the key, the task sends the outbox and scans
  // the screenshots taken since `firstRun()`. True when a task was started.
  bool ensureKey(std::function<TimePoint()> firstRun, KeyTaskWork work);

  // Begins the first read of the store on a task of its own, so that a store that may take half
  // a minute to answer (no Secret Service) holds up neither the tray nor the watcher: until it
  // has ended, deviceKey fails at once with errKeyUnavailable ("still reading"), and a key task
  // waits for it. It logs what it found, like the synchronous read at start-up.
  void beginFirstLookup();
  // Waits until that read has ended, at most `limit`, or until `stop`. True when it has ended
  // (or none was begun).
  bool awaitFirstLookup(std::chrono::nanoseconds limit, std::stop_token stop);

  // Asks the background task, if one runs, to stop and waits for it. The program calls this
  // before it takes down what the task uses (the watcher, the tray).
  void stopBackground();

  // Runs the next key request without waiting for the back-off ("지금 다시 시도").
  void retrySoon() { nextIssueAt_.clear(); }
  // When the next key request may be made, while the back-off after a failed one runs.
  std::optional<SteadyPoint> nextIssue() const;
  // No credential store keeps the key, which lives in memory for this run: the store is missing,
  // or refused to save it.
  bool keyInMemory() const { return storeMissing_.load() || unsavedKey().has_value(); }

  bool haveKey() const { return haveKey_.load(); }
  bool blocked() const { return blocked_.load(); }
  bool issuing() const { return issuing_.load(); }
  std::string blockMessage() const { return blockMessage_.load(); }

 private:
  // One key request; called only by deviceKey while it holds issueMutex_.
  Result<std::string> issueKey();
  Error blockedNow() const;
  Error bookFailure(std::chrono::nanoseconds minWait, std::string_view reason, bool logIt,
                    std::string_view shown = {});
  // New keys have been refused so often in a row that the wait stays at its last step: the lines
  // about issuing and refusing keys would only repeat.
  bool quietRefusals() const;
  // The store refused to keep a newly issued key: holds it for this run, logs once and sets the
  // problem text that tells the user what to do.
  void keepUnsaved(const std::string& key, const Error& why);
  std::optional<std::string> unsavedKey() const;
  // The first read of the store, on the task of beginFirstLookup: logs and shows what it found.
  void firstLookup();

  const Config& config_;
  const Clock& clock_;
  Logger& log_;
  Status& status_;
  tokenStore& store_;
  const HttpClients& http_;
  UploadPause& pause_;

  std::atomic<bool> haveKey_{false};
  std::atomic<bool> blocked_{false};  // set after blockMessage_ is stored; never cleared
  AtomicText blockMessage_;
  std::atomic<int> issueFailures_{0};
  std::atomic<int> refusedInRow_{0};             // newKeyRefused since the last keyAccepted
  AtomicDeadline nextIssueAt_;                   // no issue before this
  std::atomic<bool> issuing_{false};             // the background task of ensureKey runs
  std::mutex issueMutex_;                        // held for a whole key request
  std::atomic<bool> firstLookupPending_{false};  // set before the lookup task starts, cleared by it
  std::mutex lookupMu_;                          // guards lookupDone_
  std::condition_variable_any lookupCv_;         // told when lookupDone_ turns true
  bool lookupDone_ = true;                       // no first read is under way
  std::jthread lookup_;                          // the first read; joined by stopBackground
  std::atomic<bool> unsavedLogged_{false};       // the refused save was logged (once per run)
  std::atomic<bool> storeMissing_{false};        // the store is not there at all (logged once)
  mutable std::mutex unsavedMu_;                 // guards unsaved_
  std::optional<std::string> unsaved_;           // a key the store refused; only ever in memory

  std::mutex taskMu_;  // guards task_
  std::jthread task_;
};

}  // namespace qc
