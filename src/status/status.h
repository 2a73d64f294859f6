#pragma once
// The status every layer reports into: the last problem and the screenshots folder setting,
// both guarded by the status lock. The tray sets the tooltip sink once it is ready.

#include <functional>
#include <mutex>
#include <string>

#include "status/config.h"

namespace qc {

class Status {
 public:
  explicit Status(Config& config) : config_(config) {}

  // Sets the last problem and refreshes the tooltip.
  void recordProblem(std::string text);
  std::string lastProblem() const;

  // The screenshots folder, read and changed under the status lock once tasks run.
  std::string screenshotsDir() const;
  void setScreenshotsDir(std::string dir);

  // Hands the current tooltip to the tray; does nothing until a sink is set.
  void refreshTooltip();
  void setTooltipSink(std::function<void()> sink);

 private:
  Config& config_;
  mutable std::mutex mu_;  // the status lock: guards problem_, config_.screenshotsDir, tooltipSink_
  std::string problem_;
  std::function<void()> tooltipSink_;
};

}  // namespace qc
