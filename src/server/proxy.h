#pragma once
// The proxy a request goes through when no proxy variable of libcurl's is set. On Linux none:
// libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself. On Windows the current
// user's system proxy settings (those WinHTTP reads), so that a player behind a proxy can upload.

#include <optional>
#include <string>
#include <string_view>

namespace qc {

struct ProxyChoice {
  std::string proxy;    // for libcurl's CURLOPT_PROXY: "host:port" or "scheme://host:port"
  std::string noProxy;  // for CURLOPT_NOPROXY: hosts reached directly, comma-separated; may be empty
};

// The system's proxy for this URL; nothing when a proxy variable is set, when the system names
// none, or on Linux.
std::optional<ProxyChoice> systemProxyFor(std::string_view url);

// Turns a WinHTTP proxy list ("host:port", or "http=host:port;https=host:port") and bypass list
// ("<local>;*.example.com") into libcurl's terms for a URL of `scheme`. Portable, for tests.
std::optional<ProxyChoice> proxyFromWinHttpLists(std::string_view scheme, std::string_view proxies,
                                                 std::string_view bypass);

}  // namespace qc
