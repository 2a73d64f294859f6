/*
 * Stands in for a tray without showing an icon: run() blocks its thread until quit() sets a flag
 * and writes to a pipe that wakes the poll, while the setters store values under a mutex for the
 * getters to copy out. registerOn() runs the same wait on a thread the object owns. The flag is
 * never cleared, so a run() after quit() calls its callbacks without waiting.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "ui/linux/common/traykit.h"

namespace qc {

HeadlessTrayKit::HeadlessTrayKit() {
  int fds[2];
  // Non-blocking matters at the read end: run() drains it until a read finds nothing, and that
  // last read would otherwise hang.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

HeadlessTrayKit::~HeadlessTrayKit() {
  // The thread uses the pipe, so it must end before the descriptors close. quit() comes first
  // because run() does not look at the jthread's stop token, and the join would wait for ever.
  if (registered_.joinable()) {
    quit();
    registered_.join();
  }
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void HeadlessTrayKit::run(Callback onReady, Callback onExit) {
  if (onReady) onReady();
  // Wait for quit(), which writes to the pipe. Without a pipe (the system refused one) quit() is
  // still seen, by the flag, on the next wake-up.
  while (!quitRequested_.load()) {
    pollfd p{wakeRead_, POLLIN, 0};
    int n = ::poll(&p, wakeRead_ >= 0 ? 1 : 0, wakeRead_ >= 0 ? -1 : 100);
    // A signal only leads back to the flag check; another poll error ends the wait, and onExit
    // still runs.
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      char buf[16];
      while (::read(wakeRead_, buf, sizeof buf) > 0) {
      }
    }
  }
  if (onExit) onExit();
}

void HeadlessTrayKit::registerOn(Callback onReady, Callback onExit) {
  // The thread stays joinable even after run() returns, so a second call is ignored for the
  // object's whole life.
  if (registered_.joinable()) return;
  registered_ = std::jthread([this, onReady = std::move(onReady), onExit = std::move(onExit)]() mutable {
    run(std::move(onReady), std::move(onExit));
  });
}

void HeadlessTrayKit::quit() {
  // The flag is set before the byte is written, so the woken loop finds it set; later calls write
  // nothing.
  if (quitRequested_.exchange(true)) return;
  if (wakeWrite_ >= 0) {
    char byte = 'q';
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
  }
}

void HeadlessTrayKit::setIcon(std::string_view icoBytes) {
  std::lock_guard lock(mu_);
  iconSize_ = icoBytes.size();
}

void HeadlessTrayKit::setTooltip(const std::string& text) {
  std::lock_guard lock(mu_);
  tooltip_ = text;
}

void HeadlessTrayKit::setTitle(const std::string& text) {
  std::lock_guard lock(mu_);
  title_ = text;
}

int HeadlessTrayKit::addItem(const std::string& title, const std::string& tooltip, Callback onClick) {
  std::lock_guard lock(mu_);
  // An id is the position plus one, and separators use one up too: item, separator, item get 1, 2,
  // 3. Items are never removed, so ids stay valid.
  int id = static_cast<int>(items_.size()) + 1;
  items_.push_back(TrayItem{id, false, title, tooltip, std::move(onClick), true});
  return id;
}

void HeadlessTrayKit::addSeparator() {
  std::lock_guard lock(mu_);
  items_.push_back(TrayItem{static_cast<int>(items_.size()) + 1, true, {}, {}, {}, true});
}

void HeadlessTrayKit::setEnabled(int item, bool enabled) {
  std::lock_guard lock(mu_);
  if (item >= 1 && item <= static_cast<int>(items_.size()))
    items_[static_cast<std::size_t>(item - 1)].enabled = enabled;
}

int HeadlessTrayKit::addCheckItem(const std::string& title, const std::string& tooltip, bool checked,
                                  Callback onClick) {
  std::lock_guard lock(mu_);
  int id = static_cast<int>(items_.size()) + 1;
  items_.push_back(TrayItem{id, false, title, tooltip, std::move(onClick), true, true, checked});
  return id;
}

void HeadlessTrayKit::setChecked(int item, bool checked) {
  std::lock_guard lock(mu_);
  if (item >= 1 && item <= static_cast<int>(items_.size()))
    items_[static_cast<std::size_t>(item - 1)].checked = checked;
}

void HeadlessTrayKit::setLeftClick(Callback action) {
  std::lock_guard lock(mu_);
  leftClick_ = std::move(action);
}

std::string HeadlessTrayKit::tooltip() const {
  std::lock_guard lock(mu_);
  return tooltip_;
}

std::string HeadlessTrayKit::title() const {
  std::lock_guard lock(mu_);
  return title_;
}

std::size_t HeadlessTrayKit::iconSize() const {
  std::lock_guard lock(mu_);
  return iconSize_;
}

std::vector<TrayItem> HeadlessTrayKit::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

}  // namespace qc
