#pragma once
// The process-wide settings, filled once at start-up before any other task exists. Only
// screenshotsDir changes later, and only under the status lock (see Status).

#include <string>

namespace qc {

inline constexpr const char* kVersion = "0.11.4";

struct Config {
  std::string screenshotsDir;  // absolute path of the game's Screenshots folder; empty when unknown
  std::string outputDir;       // absolute path of the output folder
  bool saveRaw = false;        // write the OCR and parse dumps
  bool deleteShots = true;     // delete a screenshot once it is reported
  std::string baseURL;         // server base address, no trailing "/"
  bool notify = true;          // desktop notices for what needs the player
};

}  // namespace qc
