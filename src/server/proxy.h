#pragma once
// The proxy a request goes through when no proxy variable of libcurl's is set. On Linux none:
// libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself. On Windows the current
// user's system proxy settings (those WinHTTP reads), so that a player behind a proxy can upload.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"

namespace qc {

struct ProxyChoice {
  std::string proxy;  // for libcurl's CURLOPT_PROXY: "host:port" or "scheme://host:port"
};

// How long a request waits for a proxy auto-config script's answer.
inline constexpr std::chrono::seconds kPacLimit{5};

// Whether a request to `host` (with `scheme` and `port`) goes direct by a Windows proxy bypass
// list ("<local>;*.example.com;10.*"), as Windows reads it: "<local>" stands for every host name
// without a dot; "*" in an entry stands for any run of characters; an entry may name a scheme
// ("http://...") and a port (":8080"), which must then match too; names compare without regard
// to case. Loopback hosts (localhost, 127.x.x.x, ::1) go direct unless the list holds
// "<-loopback>". Portable, for tests.
bool bypassesProxy(std::string_view scheme, std::string_view host, int port, std::string_view bypass);

// Turns a WinHTTP proxy list ("host:port", or "http=host:port;https=host:port") and bypass list
// into the proxy for a URL of `scheme`, `host` and `port`; nothing when the list names none for
// that scheme or the host is bypassed. Portable, for tests.
std::optional<ProxyChoice> proxyFromWinHttpLists(std::string_view scheme, std::string_view host, int port,
                                                 std::string_view proxies, std::string_view bypass);

// What a proxy auto-config script answered for a URL: its proxy and bypass lists in WinHTTP's
// form; an empty proxy list means DIRECT.
struct PacAnswer {
  std::string proxies;
  std::string bypass;
  bool operator==(const PacAnswer&) const = default;
};

// The answers of a proxy auto-config script, one per host for the run. The script is run on a
// thread of its own, at most one run per host at a time; a request waits for its answer at most
// the limit after that run began (on the clock given, the system's when none), and no longer
// once a stop is requested. A run that outlasts the limit goes on, and its answer is kept when
// it comes; a run that gives no answer (the script could not be fetched or failed) is tried
// again by the next request for the host. The cache owns its runs: destroying it waits for those
// still going, which the script's own time limits bound.
class PacCache {
 public:
  // The script's answer for a URL, or nothing when it has none. May take long, or hang.
  using Evaluate = std::function<std::optional<PacAnswer>(const std::string& url)>;

  explicit PacCache(std::chrono::milliseconds limit = kPacLimit, const Clock* clock = nullptr);
  PacCache(const PacCache&) = delete;
  PacCache& operator=(const PacCache&) = delete;

  // The answer for `url`, whose host (with scheme and port) is `host`: the one kept, or a new
  // run's. Nothing when the run failed, is still going at its limit, or `stop` was requested.
  std::optional<PacAnswer> answerFor(const std::string& host, const std::string& url,
                                     const Evaluate& evaluate, std::stop_token stop);

 private:
  struct Slot {
    std::optional<PacAnswer> answer;  // kept for the run once given
    bool running = false;
    SteadyPoint began;
  };
  // What a run shares with the cache. The script runs inside the system's own call, which
  // nothing can interrupt (a script that never ends keeps it for good), so a run is not waited
  // for: it holds this state, not the cache, which may be gone when it ends.
  struct State {
    std::mutex mu;  // guards slots
    std::condition_variable_any cv;
    std::map<std::string, Slot> slots;
  };
  std::chrono::milliseconds limit_;
  std::unique_ptr<SystemClock> ownClock_;  // when no clock was given
  const Clock& clock_;
  std::shared_ptr<State> state_;
};

// The system's proxy settings as the requests of a run use them.
class SystemProxy {
 public:
  explicit SystemProxy(std::chrono::milliseconds pacLimit = kPacLimit) : pac_(pacLimit) {}

  // The system's proxy for this URL; nothing when a proxy variable is set (libcurl reads it),
  // when the system names none or the URL's host is bypassed, and on Linux. A proxy auto-config
  // script is asked once per host (see PacCache); without its answer in time the fixed proxy
  // settings, if any, serve.
  std::optional<ProxyChoice> proxyFor(std::string_view url, std::stop_token stop);

 private:
  PacCache pac_;
};

}  // namespace qc
