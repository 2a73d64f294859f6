// A windowed program on Windows receives no SIGINT or SIGTERM: the tray's "종료" and the end of
// the session are its ways out.

#include "base/quit_signals.h"

namespace qc {

void catchEarlyQuitSignals() {}

struct QuitOnSignals::State {};

QuitOnSignals::QuitOnSignals(std::stop_source) {}

QuitOnSignals::~QuitOnSignals() = default;

}  // namespace qc
