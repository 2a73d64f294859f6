// The current user's proxy settings as WinHTTP reads them: a fixed proxy with its bypass list,
// or a proxy auto-config script at a given URL, asked once per host for the run. Auto-detection
// (WPAD) is not tried: on a network without it every request would wait for the search.

#include "server/proxy_windows.h"

#include <curl/curl.h>
#include <windows.h>
#include <winhttp.h>

#include <cstdlib>

#include "base/text.h"
#include "server/proxy.h"

namespace qc {

namespace {

// True when one of the variables libcurl reads itself is set: they win over the system's settings.
bool proxyVariableSet() {
  for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"HTTPS_PROXY", L"all_proxy", L"ALL_PROXY"}) {
    if (GetEnvironmentVariableW(name, nullptr, 0) > 0) return true;
  }
  return false;
}

std::string narrowText(const wchar_t* w) {
  if (w == nullptr) return {};
  return fromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(w)));
}

void freeText(wchar_t* w) {
  if (w != nullptr) GlobalFree(w);
}

// The scheme, host and port of a URL (the port the scheme implies when none is written).
struct UrlParts {
  std::string scheme, host;
  int port = 0;
};

std::optional<UrlParts> urlParts(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = UrlParts{scheme, host, std::atoi(port)};
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

}  // namespace

std::optional<PacAnswer> evaluatePacScript(const std::wstring& scriptUrl, const std::string& url,
                                           std::chrono::milliseconds fetchLimit) {
  HINTERNET session = WinHttpOpen(L"Quillmaren Companion", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return std::nullopt;
  // Fetching the script ends within the limit; running it cannot be cut from outside.
  const int ms = static_cast<int>(fetchLimit.count());
  WinHttpSetTimeouts(session, ms, ms, ms, ms);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = scriptUrl.c_str();
  options.fAutoLogonIfChallenged = TRUE;
  const std::u16string wideUrl = toUTF16(url);
  WINHTTP_PROXY_INFO info{};
  const bool ok =
      WinHttpGetProxyForUrl(session, reinterpret_cast<const wchar_t*>(wideUrl.c_str()), &options, &info);
  WinHttpCloseHandle(session);
  if (!ok) return std::nullopt;
  PacAnswer answer{
      .proxies = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? narrowText(info.lpszProxy) : "",
      .bypass = narrowText(info.lpszProxyBypass)};
  freeText(info.lpszProxy);
  freeText(info.lpszProxyBypass);
  return answer;
}

std::optional<ProxyChoice> SystemProxy::proxyFor(std::string_view url, std::stop_token stop) {
  if (proxyVariableSet()) return std::nullopt;
  const std::optional<UrlParts> parts = urlParts(url);
  if (!parts) return std::nullopt;

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  const std::string fixed = narrowText(config.lpszProxy);
  const std::string bypass = narrowText(config.lpszProxyBypass);
  std::wstring pacWide;
  if (config.lpszAutoConfigUrl != nullptr) pacWide = config.lpszAutoConfigUrl;
  freeText(config.lpszProxy);
  freeText(config.lpszProxyBypass);
  freeText(config.lpszAutoConfigUrl);

  if (!pacWide.empty()) {
    // The script decides for this host; its answer has the same form as the fixed lists.
    const std::string host = parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port);
    const std::optional<PacAnswer> answer = pac_.answerFor(
        host, std::string(url),
        [pacWide](const std::string& u) { return evaluatePacScript(pacWide, u, kPacLimit); }, stop);
    if (answer) {
      // DIRECT: nothing in between, also not the fixed proxy.
      if (answer->proxies.empty()) return std::nullopt;
      return proxyFromWinHttpLists(parts->scheme, parts->host, parts->port, answer->proxies, answer->bypass);
    }
  }
  if (fixed.empty()) return std::nullopt;
  return proxyFromWinHttpLists(parts->scheme, parts->host, parts->port, fixed, bypass);
}

}  // namespace qc
