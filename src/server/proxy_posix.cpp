#include "server/proxy.h"

namespace qc {

// libcurl reads the proxy variables itself; there are no system settings beyond them.
std::optional<ProxyChoice> SystemProxy::proxyFor(std::string_view, std::stop_token) { return std::nullopt; }

}  // namespace qc
