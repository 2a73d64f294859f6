#include "server/proxy.h"

#include <vector>

namespace qc {

namespace {

std::vector<std::string_view> splitList(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t end = s.find_first_of("; \t\r\n");
    std::string_view item = s.substr(0, end);
    if (!item.empty()) out.push_back(item);
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::optional<ProxyChoice> proxyFromWinHttpLists(std::string_view scheme, std::string_view proxies,
                                                 std::string_view bypass) {
  // An entry without "=" serves every scheme; "https=..." only https, and so on.
  std::string chosen, fallback;
  for (std::string_view entry : splitList(proxies)) {
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (fallback.empty()) fallback = entry;
    } else if (entry.substr(0, eq) == scheme && chosen.empty()) {
      chosen = entry.substr(eq + 1);
    }
  }
  if (chosen.empty()) chosen = fallback;
  if (chosen.empty()) return std::nullopt;
  ProxyChoice out{.proxy = chosen, .noProxy = {}};
  for (std::string_view host : splitList(bypass)) {
    std::string item;
    if (host == "<local>") {
      item = "localhost,127.0.0.1,::1";
    } else if (host.starts_with("*.")) {
      item = host.substr(2);  // libcurl matches a domain and every name below it
    } else {
      item = host;
    }
    if (!out.noProxy.empty()) out.noProxy += ",";
    out.noProxy += item;
  }
  return out;
}

}  // namespace qc
