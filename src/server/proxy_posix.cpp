#include "server/proxy.h"

namespace qc {

std::optional<ProxyChoice> systemProxyFor(std::string_view) { return std::nullopt; }

}  // namespace qc
