// The current user's proxy settings as WinHTTP reads them: a fixed proxy with its bypass list,
// or a proxy auto-config script at a given URL, asked for each URL. Auto-detection (WPAD) is
// not tried: on a network without it every request would wait for the search.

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

}  // namespace

std::optional<ProxyChoice> systemProxyFor(std::string_view url) {
  if (proxyVariableSet()) return std::nullopt;
  const std::string_view scheme = url.substr(0, url.find(':'));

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
    // The script decides for this URL; its answer has the same form as the fixed lists.
    HINTERNET session = WinHttpOpen(L"Quillmaren Companion", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session != nullptr) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = pacWide.c_str();
      options.fAutoLogonIfChallenged = TRUE;
      const std::u16string wideUrl = toUTF16(url);
      WINHTTP_PROXY_INFO info{};
      const bool ok =
          WinHttpGetProxyForUrl(session, reinterpret_cast<const wchar_t*>(wideUrl.c_str()), &options, &info);
      WinHttpCloseHandle(session);
      if (ok) {
        const std::string proxies =
            info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? narrowText(info.lpszProxy) : "";
        const std::string scriptBypass = narrowText(info.lpszProxyBypass);
        freeText(info.lpszProxy);
        freeText(info.lpszProxyBypass);
        // DIRECT: nothing in between, also not the fixed proxy.
        return proxies.empty() ? std::nullopt : proxyFromWinHttpLists(scheme, proxies, scriptBypass);
      }
    }
  }
  if (fixed.empty()) return std::nullopt;
  return proxyFromWinHttpLists(scheme, fixed, bypass);
}

}  // namespace qc
