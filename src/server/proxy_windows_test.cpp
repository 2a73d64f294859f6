// The proxy auto-config script run through WinHTTP (Wine's in the Windows test run), against a
// script served by a loopback server.

#include "server/proxy_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/text.h"
#include "server/testing/loopback_server.h"

namespace qc {
namespace {

using namespace std::chrono_literals;
using Reply = testing::LoopbackServer::Reply;

std::wstring wide(const std::string& s) {
  const std::u16string w = toUTF16(s);
  return std::wstring(w.begin(), w.end());
}

constexpr const char* kScript = R"(function FindProxyForURL(url, host) {
  if (host == "direct.example") return "DIRECT";
  if (shExpMatch(host, "*.corp.example")) return "PROXY inside.example:8080";
  return "PROXY outside.example:3128";
})";

TEST(PacScript, TheScriptDecidesPerHost) {
  testing::LoopbackServer srv;
  srv.script(
      "GET", "/proxy.pac",
      {{.status = 200, .body = kScript, .headers = {{"Content-Type", "application/x-ns-proxy-autoconfig"}}}});
  const std::wstring script = wide(srv.url() + "/proxy.pac");
  struct {
    const char* url;
    std::string proxies;
  } cases[] = {
      {"https://q.example/api/lfg-snapshots", "outside.example:3128"},
      {"https://build.corp.example/x", "inside.example:8080"},
      {"http://direct.example/", ""},
  };
  for (const auto& c : cases) {
    auto answer = evaluatePacScript(script, c.url, 5s);
    ASSERT_TRUE(answer) << c.url;
    EXPECT_EQ(answer->proxies, c.proxies) << c.url;
  }
}

// A script that is not served in time, or that never ends, gives no answer within PacCache's
// bound: the caller goes on with the fixed settings. (How long WinHTTP itself waits for the
// script differs between systems: Wine's ignores the session's time limits.)
TEST(PacScript, AScriptThatDoesNotComeOrNeverEndsHoldsNothingUp) {
  testing::LoopbackServer srv;
  srv.script("GET", "/slow.pac", {{.status = 200, .body = kScript, .delay = 5s}});
  const std::wstring slow = wide(srv.url() + "/slow.pac");
  PacCache slowCache(300ms);
  EXPECT_FALSE(slowCache.answerFor("https://q.example:443", "https://q.example/",
                                   [slow](const std::string& u) { return evaluatePacScript(slow, u, 300ms); },
                                   {}));

  srv.script("GET", "/endless.pac",
             {{.status = 200, .body = "function FindProxyForURL(url, host) { while (true) {} }"}});
  const std::wstring endless = wide(srv.url() + "/endless.pac");
  PacCache cache(300ms);
  EXPECT_FALSE(cache.answerFor("https://q.example:443", "https://q.example/",
                               [endless](const std::string& u) { return evaluatePacScript(endless, u, 5s); },
                               {}));
}

}  // namespace
}  // namespace qc
