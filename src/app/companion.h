#pragma once
// What every road that works on screenshots shares: the settings read at start, the output folder
// with its log, and the working core (status, server client, processed record, state file,
// pipeline) that the file, upload and tray roads each build once.

#include <filesystem>
#include <stop_token>
#include <vector>

#include "app/folders.h"
#include "app/state.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "pipeline/process.h"
#include "pipeline/processed.h"
#include "server/key_store.h"
#include "server/server.h"
#include "status/config.h"
#include "status/status.h"
#include "status/watched_folder.h"

namespace qc {

// The settings as read at start, before the log exists.
struct Settings {
  AppFolders folders;
  std::filesystem::path cwd;     // the working folder: relative screenshot names are taken in it
  Config config;                 // never changed after
  std::vector<Error> envErrors;  // .env files that could not be read, logged once the log is open
};

// Reads the .env files and the environment into the settings.
Settings readSettings();

// Makes the output folder and opens its log with the start's first lines. False, after telling
// the user, when the folder cannot be made (the program then ends with status 1).
bool openOutput(const Settings& settings, Logger& log);

// How the device key is first read from the credential store: at once, before the record is
// loaded (the file and upload roads), or on a task begun by the tray road once everything that
// task can reach exists (see TrayApp).
enum class KeyRead { now, later };

// The working core. Built in this order, destroyed in the reverse one; no task runs on its own
// until a road starts one.
class Companion {
 public:
  // `events` is what the status reads from the layers above and where it hands on notices; the
  // file and upload roads give none.
  Companion(const Settings& settings, Clock& clock, Logger& log, KeyRead keyRead, StatusEvents events,
            std::stop_token quit);
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  const Config& config;
  Logger& log;
  WatchedFolder folder;  // starts as the settings' folder; the tray's picker changes it
  Status status;
  keychainStore keyStore;  // the device key, under this server's host
  Server server;
  ProcessedRecord record;
  StateFile state;
  Pipeline pipeline;
  TimePoint since;  // the first-run time: the start-up pass's lower bound
};

}  // namespace qc
