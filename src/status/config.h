#pragma once
// The process-wide settings, filled once at start-up before any other task exists and never
// changed after. The folder the player picks later is the WatchedFolder's, which starts from
// screenshotsDir.

#include <string>

namespace qc {

inline constexpr const char* kVersion = "0.11.4";

struct Config {
  std::string screenshotsDir;  // the game's Screenshots folder at start (absolute); empty when unknown
  std::string outputDir;       // absolute path of the output folder
  bool saveRaw = false;        // write the OCR and parse dumps
  bool deleteShots = true;     // delete a screenshot once it is reported
  std::string baseURL;         // server base address, no trailing "/"
  bool notify = true;          // desktop notices for what needs the player
};

}  // namespace qc
