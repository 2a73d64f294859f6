#include "server/proxy.h"

#include <system_error>
#include <thread>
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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// `pattern` with "*" for any run of characters, without regard to case.
bool globMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p, ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool isLoopback(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return equalFold(host, "localhost") || host == "::1" || host.starts_with("127.");
}

bool entryMatches(std::string_view entry, std::string_view scheme, std::string_view host, int port) {
  if (auto sep = entry.find("://"); sep != std::string_view::npos) {
    if (!equalFold(entry.substr(0, sep), scheme)) return false;
    entry.remove_prefix(sep + 3);
  }
  // A port after the last ":" (not inside an IPv6 literal's brackets).
  std::string_view entryPort;
  if (auto colon = entry.rfind(':'); colon != std::string_view::npos &&
                                     entry.find(']', colon) == std::string_view::npos &&
                                     entry.find(':') == colon) {
    entryPort = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  if (!entryPort.empty() && !globMatch(entryPort, std::to_string(port))) return false;
  return globMatch(entry, host);
}

}  // namespace

bool bypassesProxy(std::string_view scheme, std::string_view host, int port, std::string_view bypass) {
  bool loopbackDirect = true;
  for (std::string_view entry : splitList(bypass)) {
    if (equalFold(entry, "<-loopback>")) loopbackDirect = false;
  }
  if (loopbackDirect && isLoopback(host)) return true;
  for (std::string_view entry : splitList(bypass)) {
    if (equalFold(entry, "<-loopback>")) continue;
    if (equalFold(entry, "<local>")) {
      if (host.find('.') == std::string_view::npos && !host.starts_with('[')) return true;
      continue;
    }
    if (entryMatches(entry, scheme, host, port)) return true;
  }
  return false;
}

std::optional<ProxyChoice> proxyFromWinHttpLists(std::string_view scheme, std::string_view host, int port,
                                                 std::string_view proxies, std::string_view bypass) {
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
  if (chosen.empty() || bypassesProxy(scheme, host, port, bypass)) return std::nullopt;
  return ProxyChoice{.proxy = chosen};
}

PacCache::PacCache(std::chrono::milliseconds limit, const Clock* clock)
    : limit_(limit),
      ownClock_(clock ? nullptr : std::make_unique<SystemClock>()),
      clock_(clock ? *clock : *ownClock_),
      state_(std::make_shared<State>()) {}

std::optional<PacAnswer> PacCache::answerFor(const std::string& host, const std::string& url,
                                             const Evaluate& evaluate, std::stop_token stop) {
  std::shared_ptr<State> st = state_;
  std::unique_lock lock(st->mu);
  Slot& slot = st->slots[host];
  if (slot.answer) return slot.answer;
  if (!slot.running) {
    slot.running = true;
    slot.began = clock_.steadyNow();
    try {
      // Not joined: the system's call cannot be cut, and a quit must not wait for a script that
      // never ends. The run touches only the shared state it holds.
      std::thread([st, host, url, evaluate] {
        std::optional<PacAnswer> answer = evaluate(url);
        std::lock_guard lock(st->mu);
        Slot& s = st->slots[host];
        s.running = false;
        if (answer) s.answer = std::move(answer);
        st->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      slot.running = false;
      return std::nullopt;
    }
  }
  // Map entries stay where they are: the reference holds across the wait.
  const auto left = slot.began + limit_ - clock_.steadyNow();
  if (left > SteadyPoint::duration::zero())
    st->cv.wait_for(lock, stop, left, [&] { return slot.answer || !slot.running; });
  return slot.answer;
}

}  // namespace qc
