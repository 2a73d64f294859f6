#pragma once
// Facilities of the operating system, one implementation file per platform.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace qc {

// The process environment.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
};

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& key) const override;
  void set(const std::string& key, const std::string& value) override;
};

// Folder of the running executable after resolving links; "." when it cannot be determined.
std::string appDir();

// True when this process can create files in the folder.
bool folderWritable(const std::string& dir);

// A modal information message titled "Quillmaren Companion"; returns when dismissed. Without a
// desktop to show it on, the text goes to standard error.
void alert(const std::string& text);

// The same message, closed by the program once `stop` is requested, so that a quit never waits
// for the user to dismiss a message still open; nothing is shown when the stop came first.
void alertUntil(const std::string& text, std::stop_token stop);

// The game's install path from the registry; empty where there is no registry or no value.
std::string registryInstallPath();

// The folders under which the game is usually installed on this system.
std::vector<std::string> installRoots();

// The user's home folder (the profile folder on Windows); empty when unknown.
std::string homeDir();

// Shows a folder chooser with the description; the chosen folder, or empty when cancelled or
// when no dialog can be shown.
std::string pickFolder(const std::string& description);

// Opens the folder in the desktop's file manager without waiting for the file manager. An error
// that says why (in the opener's own words, cut) when it could not be opened; on Linux the
// opener is given a moment (on `clock`) to say so, which `stop` cuts short.
Result<void> openFolder(const std::string& folder, const Clock& clock, std::stop_token stop = {});

// Whether the program starts when the user logs in: its entry in the desktop's autostart
// folder on Linux, the current user's Run value on Windows.
bool startsAtLogin();

// Adds or removes that start; the entry starts this executable with "--background". False
// when it could not be changed.
bool setStartAtLogin(bool on);

// Holds the one-instance-per-session lock for the life of the object.
class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // False when another instance holds the lock; true otherwise, including when the lock itself
  // cannot be set up (better two instances than none).
  bool acquire();
  // Why the lock could not be set up, for the log; empty when it could (or when another
  // instance holds it).
  const std::string& problem() const { return problem_; }

 private:
  long long handle_ = -1;
  std::string problem_;
};

}  // namespace qc
