#include "status/status.h"

namespace qc {

void Status::recordProblem(std::string text) {
  {
    std::lock_guard lock(mu_);
    problem_ = std::move(text);
  }
  refreshTooltip();
}

std::string Status::lastProblem() const {
  std::lock_guard lock(mu_);
  return problem_;
}

std::string Status::screenshotsDir() const {
  std::lock_guard lock(mu_);
  return config_.screenshotsDir;
}

void Status::setScreenshotsDir(std::string dir) {
  std::lock_guard lock(mu_);
  config_.screenshotsDir = std::move(dir);
}

void Status::refreshTooltip() {
  std::function<void()> sink;
  {
    std::lock_guard lock(mu_);
    sink = tooltipSink_;
  }
  if (sink) sink();
}

void Status::setTooltipSink(std::function<void()> sink) {
  std::lock_guard lock(mu_);
  tooltipSink_ = std::move(sink);
}

}  // namespace qc
