#pragma once
// The Windows side of the system proxy, open to its tests.

#include <chrono>
#include <optional>
#include <string>

#include "server/proxy.h"

namespace qc {

// Runs the proxy auto-config script at `scriptUrl` for `url` through WinHTTP: its answer, or
// nothing when the script could not be fetched (within `fetchLimit`) or gave none. The run of
// the script itself has no limit here; PacCache bounds the wait for it.
std::optional<PacAnswer> evaluatePacScript(const std::wstring& scriptUrl, const std::string& url,
                                           std::chrono::milliseconds fetchLimit);

}  // namespace qc
