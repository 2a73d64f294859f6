#pragma once
// The status every layer reports into: today's pages and rows, the last problem, the tray's
// flags, and what the upper layers show of themselves (watcher, device key, status window)
// through functions given when the program is wired. From it come the status record that the
// status window polls and the tray tooltip.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "status/config.h"
#include "status/watched_folder.h"

namespace qc {

// The longest problem text the status keeps, in characters.
inline constexpr std::size_t kProblemChars = 500;

// How many pages the list of recent pages holds.
inline constexpr std::size_t kRecentPages = 20;

// Where a stored page stands: its pair waits in the outbox, the server accepted it (the pair is
// gone), or the server refused it (the pair lies in "outbox/rejected").
enum class PageState { waiting, accepted, rejected };

// The state as the status window's JSON writes it: "waiting", "accepted" or "rejected".
std::string_view pageStateText(PageState state);

// One page stored in the outbox, as the status window lists it.
struct SentPage {
  std::string document;  // the outbox document's file name, which identifies the page
  TimePoint storedAt;    // when it was stored
  int page = 0;          // its page number and the number of pages; 0 when unknown
  int pages = 0;
  int rows = 0;  // listings on it
  PageState state = PageState::waiting;
  std::string time;  // storedAt as the window shows it (filled by currentStatus)
  bool operator==(const SentPage&) const = default;
};

// The status handed to the status window.
struct companionStatus {
  std::string Version;           // the program version
  std::string Connection;        // "blocked", "ready" or "issuing"
  bool Watching = false;         // the watcher is running
  bool Starting = false;         // the tray is still doing its first start
  bool Busy = false;             // at least one window command is queued and not yet handled
  std::string Folder;            // the screenshots folder, empty when none is set
  int Pages = 0;                 // pages stored today
  int Rows = 0;                  // listing rows stored today
  std::string Problem;           // the last problem, empty when none
  bool Paused = false;           // a server limit holds uploads back for now
  bool KeyStoreMissing = false;  // the last problem is about the credential store
  bool TrayMissing = false;      // no tray shows the icon: closing the window ends the program
  bool Autostart = false;        // the program starts when the user logs in
  bool Unreachable = false;      // the last call to the server got no answer (network, time limit)
  int RetryIn = -1;              // seconds until the next attempt to reach the server; -1 unknown
  std::string Working;           // the screenshot being processed now, empty when none
  int Outbox = 0;                // pages waiting in the outbox to be sent
  int Retrying = 0;              // screenshots waiting for a retry
  int GivenUp = 0;               // screenshots given up after their retries, waiting for the server
  std::string LastUpload;      // when a page was last accepted ("HH:MM", or with the date), empty when never
  std::string KeyStore;        // the credential store a player can install, in words
  bool KeyInMemory = false;    // no credential store keeps the device key: a new one every start
  std::vector<SentPage> Sent;  // the most recent pages first, at most kRecentPages
  bool WatchedBefore = false;  // watching has started at least once in this run
  bool operator==(const companionStatus&) const = default;
};

// The record as the status window receives it: a compact JSON object with the keys "version",
// "connection", "watching", "starting", "busy", "folder", "pages", "rows", "problem", in that order,
// then "paused", "keyStoreMissing", "trayMissing", "autostart", "unreachable", "retryIn",
// "working", "outbox", "retrying", "givenUp", "lastUpload", "keyStore", "keyInMemory", "sent" (an array of
// {"time", "page", "pages", "rows", "state"}), "watchedBefore".
std::string statusJSON(const companionStatus& s);

// "blocked" when blocked, else "ready" when a key is held, else "issuing".
std::string connectionState(bool blocked, bool haveKey);

// The connection line of the tooltip and the badge of the window while the server cannot be
// reached: "서버에 연결할 수 없음 — N초 뒤 다시 시도" (minutes from 2 minutes on), or "… — 다시
// 시도하는 중" when the attempt is due.
std::string unreachableText(int retryIn);

// The tray tooltip for that status, at most 127 UTF-16 units. With a status window the problem
// is only hinted at; without one it is shown.
std::string tooltipText(bool windowExists, const companionStatus& s);

// The text cut to at most `limit` UTF-16 code units: unchanged when it fits, else the longest
// whole-code-point prefix that leaves room for "…", followed by "…".
std::string fitUTF16(std::string_view text, std::size_t limit);

// What a problem text is about. A problem ends when its condition does: a text about the folder
// when a folder is set, one about the upload pause when an upload is accepted, one about the
// device key or its store when a key is stored. Other problems stay until the next stored page.
enum class ProblemKind { other, folder, upload, key, keyStore, blocked };

// What a desktop notice is about: the things that need the player. Ordinary successes have
// none, except the very first accepted page.
enum class NoticeKind { uploadPaused, uploadBlocked, keyStore, folderMissing, shotGivenUp, firstUpload };

// What Status reads from the layers above it, and where it hands on what happens to it. Given
// whole when the Status is made and never changed, so that every task reads it without a lock.
// Unset functions read as false (or 0, or no attempt) and unset sinks drop what they are given.
struct StatusEvents {
  std::function<bool()> watching;      // the folder watcher runs
  std::function<bool()> blocked;       // the server blocked this device
  std::function<bool()> haveKey;       // a device key is held
  std::function<bool()> windowExists;  // a status window has been created
  std::function<bool()> paused;        // a server limit holds uploads back for now
  std::function<bool()> autostart;     // the program starts when the user logs in
  std::function<bool()> keyInMemory;   // no credential store keeps the device key: it lives in memory
  // When the program next calls the server on its own (a retry, the periodic upload, a key
  // request); nothing when no attempt is planned.
  std::function<std::optional<SteadyPoint>()> nextAttempt;
  std::function<int()> outbox;    // pages waiting in the outbox
  std::function<int()> retrying;  // screenshots waiting for a retry
  std::function<int()> givenUp;   // screenshots given up, waiting for the server to answer again
  // Where notices go (the desktop notices beside the tray icon).
  std::function<void(NoticeKind, const std::string&)> notice;
  // Told when the server answered (a key issued, a page accepted): the watcher takes again the
  // screenshots it gave up while the server or the network failed.
  std::function<void()> serverAnswered;
  // The credential store a player can install, in words, for the window's help.
  std::string keyStoreName;
};

class Status {
 public:
  // The folder is shown as the status's "folder"; `events` is everything the status reads from
  // above and hands on. Local dates come from the system clock unless a clock is given.
  explicit Status(WatchedFolder& folder, StatusEvents events = {});
  Status(WatchedFolder& folder, const Clock& clock, StatusEvents events = {});

  // Counts one stored page with that many rows, on today's local date; clears the last problem.
  void recordPage(int rows);
  // Today's counters start from the pages and rows that earlier runs stored today (as the record
  // of processed screenshots tells), so that they count the day, not the run. Called once at
  // start, before any page is stored.
  void startDay(int pages, int rows);
  // The same, and puts the page at the head of the recent pages as waiting in the outbox,
  // stored now.
  void recordPage(SentPage page);
  // The recent pages known at start (most recent first), read from the record and the outbox.
  void setRecentPages(std::vector<SentPage> pages);
  // The server accepted (or refused as malformed) the page of that outbox document.
  void pageAccepted(const std::string& document);
  void pageRejected(const std::string& document);

  // A call to the server got no answer for a network reason: the connection shows as
  // unreachable until the next answer.
  void serverUnreachable();
  // A call to the server got an answer, whatever its status.
  void serverReached();
  bool unreachable() const { return unreachable_.load(); }

  // The screenshot the pipeline is working on (its file name); empty when done. Several tasks
  // may process at once: the latest one started is shown until every one has finished.
  void working(const std::string& name);
  void workDone();

  // Sets the last problem (control characters escaped, cut after kProblemChars characters with
  // "…") and refreshes the tooltip.
  void recordProblem(std::string text) { recordProblem(ProblemKind::other, std::move(text)); }
  void recordProblem(ProblemKind kind, std::string text);
  // Clears the last problem when it is of that kind, and refreshes the tooltip then.
  void clearProblem(ProblemKind kind);
  std::string lastProblem() const;

  companionStatus currentStatus() const;

  // The watched screenshots folder. Setting a folder ends a problem about the folder.
  std::string screenshotsDir() const;
  void setScreenshotsDir(std::string dir);

  // The tray's flags.
  void setStarting(bool on) { starting_.store(on); }
  void commandQueued() { queuedCommands_.fetch_add(1); }
  void commandHandled() { queuedCommands_.fetch_sub(1); }
  // Watching has started (once is enough: the window then offers to resume, not to start).
  void watchStarted() { watchedBefore_.store(true); }
  // No tray shows the icon: the status window stands in for it.
  void setTrayMissing(bool on) { trayMissing_.store(on); }

  // Hands a notice to the events' notice sink. Recording a problem about the upload pause, a
  // block, the credential store or the folder notices it too.
  void notice(NoticeKind kind, const std::string& text);

  // The server answered: a device key was issued or a page accepted. Tells the events.
  void serverAnswered();

  // Hands the tooltip text to the tray; does nothing until the tray has set where it goes.
  void refreshTooltip();
  // Called once by the tray when its icon is up: from then on refreshTooltip hands it the text.
  void setTooltipSink(std::function<void(const std::string&)> sink);

 private:
  std::string today() const;
  // "HH:MM" for a time of `today`, else "M월 D일 HH:MM".
  std::string shownTime(TimePoint t, const std::string& today) const;

  WatchedFolder& folder_;
  std::unique_ptr<SystemClock> ownClock_;  // when no clock was given
  const Clock& clock_;
  const StatusEvents events_;  // read without a lock: never changed after construction

  mutable std::mutex mu_;  // the status lock: guards day_, pages_, rows_, problem_, problemKind_, recent_,
                           // lastAccepted_, working_, workers_
  std::string day_;        // local date "YYYY-MM-DD" the counters belong to; empty at start
  int pages_ = 0;
  int rows_ = 0;
  std::string problem_;
  ProblemKind problemKind_ = ProblemKind::other;
  std::vector<SentPage> recent_;  // most recent first, at most kRecentPages
  std::optional<TimePoint> lastAccepted_;
  std::string working_;  // the screenshot in hand, shown while workers_ > 0
  int workers_ = 0;

  std::atomic<bool> starting_{false};
  std::atomic<int> queuedCommands_{0};
  std::atomic<bool> trayMissing_{false};
  std::atomic<bool> unreachable_{false};
  std::atomic<bool> watchedBefore_{false};
  std::atomic<bool> trayReady_{false};  // written once when the sink is set, never cleared
  std::mutex sinkMu_;                   // guards sink_ (set once, copied by refreshTooltip)
  std::function<void(const std::string&)> sink_;
};

}  // namespace qc
