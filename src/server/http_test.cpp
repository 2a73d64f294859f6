/*
 * Checks how requests are sent, cut, refused and stopped, how a proxy is chosen, and how failures
 * become text. The fixture tests script answers on a loopback server by method and path, send
 * through a client with a read limit, then look at the result or at what the server recorded. The
 * proxy list and error tests are tables fed to free functions, without a network. The proxy script
 * test steers its runs through one mutex and condition variable, so that a run hangs until the
 * test lets it go.
 */
#include "server/http.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/errors.h"
#include "server/key_store.h"
#include "server/proxy.h"
#include "server/testing/loopback_server.h"

namespace qc {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

class HttpTest : public ::testing::Test {
 protected:
  // Both members are built anew for each test, so scripts and recorded requests do not carry over;
  // tests can therefore ask for the first request, or for none at all.
  HttpClients clients_;
  LoopbackServer srv_;
};

TEST_F(HttpTest, LongerAnswersAreCutAtTheReadLimitWithoutError) {
  struct {
    // The rows sit on both sides of the limit: a body exactly as long arrives whole, and one byte
    // more loses just that byte.
    std::size_t size, limit, want;
  } cases[] = {{100, kStorageReadLimit, 100},
               {kStorageReadLimit, kStorageReadLimit, kStorageReadLimit},
               {kStorageReadLimit + 1, kStorageReadLimit, kStorageReadLimit},
               {200000, kSnapshotReadLimit, kSnapshotReadLimit}};
  for (const auto& c : cases) {
    srv_.script("GET", "/big", {{.status = 500, .body = std::string(c.size, 'x')}});
    auto resp = clients_.storageClient.send({.method = "GET", .url = srv_.url() + "/big"}, c.limit);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 500);  // any status is an answer
    EXPECT_EQ(resp->body.size(), c.want) << c.size;
  }
}

TEST_F(HttpTest, NoAnswerWithinTheTimeLimitIsAnError) {
  srv_.script("GET", "/slow", {{.body = "late", .delay = 1500ms}});
  // The limit passes 1300 ms before the scripted answer is due, so a slow machine does not turn
  // this into a success.
  HttpClient quick(200ms);
  auto resp = quick.send({.method = "GET", .url = srv_.url() + "/slow"}, 100);
  ASSERT_FALSE(resp);
  // The cause leads, the request follows.
  EXPECT_TRUE(resp.error().message().ends_with(" (GET \"" + srv_.url() + "/slow\")"))
      << resp.error().message();
  EXPECT_FALSE(resp.error().message().starts_with("GET")) << resp.error().message();

  // Nothing listens: also an error, not a status.
  std::string url;
  {
    // Leaving the block destroys the server while the copied url keeps its address, so the request
    // below finds a closed port.
    LoopbackServer gone;
    url = gone.url();
  }
  EXPECT_FALSE(clients_.apiClient.send({.method = "GET", .url = url + "/x"}, 100));
}

// The real failures, as libcurl reports them, are told apart by kind and sentinel; the player
// reads them in Korean with libcurl's text after, and the observer hears of each exchange.
TEST_F(HttpTest, NetworkFailuresHaveTheirKindAndThePlayersText) {
  // Declared before the clients because their observer refers to it: locals are destroyed in
  // reverse order, so it outlives them.
  std::vector<std::string> outcomes;
  HttpClients clients;
  // A null pointer stands for an answer of whatever status: the 503 below is recorded as "answer".
  clients.observe(
      [&](const Error* noAnswer) { outcomes.push_back(noAnswer ? noAnswer->message() : "answer"); });
  srv_.script("GET", "/slow", {{.body = "late", .delay = 1500ms}});
  srv_.script("GET", "/ok", {{.status = 503, .body = "busy"}});
  std::string closed;
  {
    LoopbackServer gone;
    closed = gone.url();
  }
  HttpClient quick(200ms);
  auto late = quick.send({.method = "GET", .url = srv_.url() + "/slow"}, 100);
  auto refused = clients.apiClient.send({.method = "GET", .url = closed + "/x"}, 100);
  auto answered = clients.apiClient.send({.method = "GET", .url = srv_.url() + "/ok"}, 100);
  // The bracket of the IPv6 address is not closed, so the URL cannot be parsed and there is no
  // host to connect to.
  auto malformed = clients.apiClient.send({.method = "GET", .url = "http://[::1/x"}, 100);
  ASSERT_FALSE(late);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(answered);
  ASSERT_FALSE(malformed);

  EXPECT_TRUE(isKind(late.error(), networkError));
  // Both failures share the kind networkError; the sentinel tells a timeout from a refused
  // connection, and the Korean lead checked below depends on it.
  EXPECT_TRUE(is(late.error(), errTimeout));
  EXPECT_TRUE(isKind(refused.error(), networkError));
  EXPECT_TRUE(is(refused.error(), errConnect));
  EXPECT_FALSE(isKind(malformed.error(), networkError))
      << "a request that cannot be made is no network failure";

  // Korean first, libcurl's own text after it, cut; the error keeps the whole text.
  const std::string shown =
      playerText(Error::wrap("OCR 업로드 요청 실패: " + refused.error().message(), refused.error()));
  // The outermost message starts with the upload text and contains the request, yet neither is
  // shown: the text is taken from the causes underneath.
  EXPECT_TRUE(shown.starts_with("서버에 연결할 수 없습니다 (")) << shown;
  EXPECT_TRUE(shown.ends_with(")")) << shown;
  EXPECT_EQ(shown.find("GET"), std::string::npos) << "the request is for the log: " << shown;
  EXPECT_TRUE(playerText(late.error()).starts_with("응답 시간이 지났습니다 (")) << playerText(late.error());
  EXPECT_TRUE(refused.error().message().ends_with(" (GET \"" + closed + "/x\")"));

  // The time-limit client has no observer; the three clients share theirs. No outcome for a
  // request that was never made.
  ASSERT_EQ(outcomes.size(), 2u);
  // The observer gets the same message as the returned error, request included, and entries follow
  // the order of sending.
  EXPECT_EQ(outcomes[0], refused.error().message());
  EXPECT_EQ(outcomes[1], "answer");
}

TEST(PlayerText, KoreanFirstByKindThenTheSystemsTextCut) {
  // Longer than kSystemTextChars, so the expected text keeps that many characters and puts the
  // ellipsis inside the parentheses.
  const std::string longText(200, 'x');
  struct {
    // Rows 0 and 5 are used again by index after the loop, so a row inserted before them would
    // change what those checks look at.
    const char* name;
    // The network rows have two layers: the outer one holds the kind and a text that must not be
    // shown, the inner one the sentinel and the system's text. A missing store has three, since
    // keychainError wraps what storeMissing built.
    Error err;
    std::string want;
  } cases[] = {
      {"connect", Error::wrap("a (GET)", Error("Couldn't connect to server", &errConnect), &networkError),
       "서버에 연결할 수 없습니다 (Couldn't connect to server)"},
      {"timeout",
       Error::wrap("a", Error("Operation timed out after 200 milliseconds", &errTimeout), &networkError),
       "응답 시간이 지났습니다 (Operation timed out after 200 milliseconds)"},
      {"tls", Error::wrap("a", Error("SSL certificate problem", &errTLS), &networkError),
       "서버와 보안 연결(HTTPS)을 맺지 못했습니다 (SSL certificate problem)"},
      {"broken", Error::wrap("a", Error("Recv failure", &errTransfer), &networkError),
       "서버와의 연결이 끊겼습니다 (Recv failure)"},
      {"long system text", Error::wrap("a", Error(longText, &errConnect), &networkError),
       "서버에 연결할 수 없습니다 (" + std::string(kSystemTextChars, 'x') + "…)"},
      {"store missing", keychainError(storeMissing("The name org.freedesktop.secrets was not provided")),
       fmt::format("키 보관함({})을 찾을 수 없습니다 (The name org.freedesktop.secrets was not provided)",
                   keyStoreLabel())},
      {"store failing", keychainError(Error("Cannot create an item in a locked collection")),
       fmt::format("키 보관함({})을 쓸 수 없습니다 (Cannot create an item in a locked collection)",
                   keyStoreLabel())},
      {"our own text", makePermanentError("not_png"), "서버 OCR 실패: not_png"},
  };
  for (const auto& c : cases) EXPECT_EQ(playerText(c.err), c.want) << c.name;
  // Wrapped further up, the kind is still found.
  EXPECT_EQ(playerText(Error::wrap("OCR 결과 조회 실패: a", cases[0].err)), cases[0].want);
  // The log keeps the store's failure as it always reads: "OS 키체인을 쓸 수 없습니다: …".
  EXPECT_EQ(cases[5].err.message(),
            "OS 키체인을 쓸 수 없습니다: The name org.freedesktop.secrets was not provided");
}

TEST_F(HttpTest, AStopCutsTheExchangeInFlightAndRefusesNewOnes) {
  // The server answers only after 3 s, well within the client's time limit.
  srv_.script("POST", "/stall", {{.body = "late", .delay = 3000ms}});
  std::stop_source quit;
  HttpClient client(60s);
  client.stopOn(quit.get_token());
  // Waits until the server has counted the request, so that the stop meets an exchange under way.
  // A stop before that would only test the refusal of new requests, which comes further down.
  std::thread stopper([&] {
    while (srv_.count("POST", "/stall") == 0) std::this_thread::sleep_for(5ms);
    quit.request_stop();
  });
  auto cut =
      client.send({.method = "POST", .url = srv_.url() + "/stall", .body = std::string(1000, 'x')}, 100);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  stopper.join();
  ASSERT_FALSE(cut);
  // The sentinel rules out the other endings: the answer after 3 s would be a success, the 60 s
  // limit a timeout.
  EXPECT_TRUE(is(cut.error(), errStopped)) << cut.error().message();
  // A requested stop cannot be taken back, so the same client turns this down too. No answer is
  // scripted for GET on this path, and none is needed.
  auto refused = client.send({.method = "GET", .url = srv_.url() + "/stall"}, 100);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), errStopped));
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken) {
  for (std::string url :
       {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x", "dict://127.0.0.1/x"}) {
    auto resp = clients_.storageClient.send({.method = "PUT", .url = url, .body = "data"}, 4096);
    EXPECT_FALSE(resp) << url;
  }
}

TEST_F(HttpTest, SendsTheGivenHeadersOnly) {
  srv_.script("PUT", "/store", {{.status = 200}});
  auto resp = clients_.storageClient.send({.method = "PUT",
                                           .url = srv_.url() + "/store",
                                           .headers = {{"X-Meta", "v1"}},
                                           .body = std::string(3000, 'p')},
                                          4096);
  ASSERT_TRUE(resp) << resp.error().message();
  auto req = srv_.requests().at(0);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.body, std::string(3000, 'p'));
  // Not among the given headers: the length follows from the 3000 byte body.
  EXPECT_EQ(req.header("Content-Length"), "3000");
  EXPECT_EQ(req.header("X-Meta"), "v1");
  // libcurl adds Accept by itself and, for some requests with a body, Expect or a form
  // Content-Type. They must be held back, or the server would see headers that the caller did not
  // give.
  for (const char* absent : {"Accept", "Authorization", "Content-Type", "Expect"})
    EXPECT_FALSE(req.has(absent)) << absent;
}

TEST_F(HttpTest, RequestsThatCannotBeSentSafelyAreRefused) {
  struct {
    // In the first row the line break would end X-A and begin an Authorization header of its own;
    // the second has a space inside a header name; the third would break up the request line.
    HttpRequest req;
  } cases[] = {
      {{.method = "PUT", .url = srv_.url(), .headers = {{"X-A", "v\r\nAuthorization: Bearer x"}}}},
      {{.method = "PUT", .url = srv_.url(), .headers = {{"X A", "v"}}}},
      {{.method = "PUT\r\n", .url = srv_.url()}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(checkRequest(c.req));
    EXPECT_FALSE(clients_.storageClient.send(c.req, 100));
  }
  // The rows point at a live server, so an empty record shows that they were refused before a
  // request got there.
  EXPECT_TRUE(srv_.requests().empty());
}

TEST(SystemProxy, WinHttpListsInLibcurlsTerms) {
  struct {
    const char* scheme;
    const char* host;
    // An entry without a scheme, "proxy:8080", serves https as it stands. From
    // "http=p1:80;https=p2:443" an https URL takes p2:443 and an http URL p1:80, while a list
    // naming only ftp leaves https without a proxy.
    const char* proxies;
    const char* bypass;
    std::optional<std::string> want;
  } cases[] = {
      {"https", "q.example", "proxy:8080", "", "proxy:8080"},
      {"https", "q.example", "http=p1:80;https=p2:443", "<local>;*.corp.example", "p2:443"},
      {"https", "build.corp.example", "http=p1:80;https=p2:443", "<local>;*.corp.example", std::nullopt},
      {"http", "q.example", "http=p1:80;https=p2:443", "", "p1:80"},
      {"https", "q.example", "ftp=p3:21", "", std::nullopt},
      {"https", "q.example", "", "<local>", std::nullopt},
      {"http", "127.0.0.1", "proxy:8080", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Port 443 is passed for the http rows as well; none of these bypass lists names a port.
    auto got = proxyFromWinHttpLists(c.scheme, c.host, 443, c.proxies, c.bypass);
    // Must be an ASSERT: once both sides agree on having a value, reading *c.want below is valid.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.host << " " << c.proxies;
    if (got) {
      EXPECT_EQ(got->proxy, *c.want) << c.proxies;
    }
  }
}

// Entries of the bypass list as Windows reads them.
TEST(SystemProxy, BypassEntriesAsWindowsReadsThem) {
  struct {
    const char* bypass;
    const char* scheme;
    const char* host;
    // Matters for an entry that names a port: "q.example:8443" sends 8443 direct but not 443.
    int port;
    bool direct;
  } cases[] = {
      {"<local>", "https", "intranet", 443, true},  // a name without a dot
      {"<local>", "https", "intranet.corp", 443, false},
      {"<local>", "https", "10.0.0.5", 443, false},
      {"*.corp.example", "https", "a.b.corp.example", 443, true},
      {"*.corp.example", "https", "corp.example", 443, false},  // the wildcard needs a name before the dot
      {"*.CORP.example", "https", "Build.corp.EXAMPLE", 443, true},
      {"10.*", "http", "10.1.2.3", 80, true},
      {"10.*", "http", "110.1.2.3", 80, false},
      {"192.168.*.*", "http", "192.168.7.9", 80, true},
      {"*internal*", "https", "my-internal-host.example", 443, true},
      {"q.example", "https", "q.example", 443, true},
      {"q.example", "https", "www.q.example", 443, false},  // no wildcard: that name alone
      {"q.example:8443", "https", "q.example", 443, false},
      {"q.example:8443", "https", "q.example", 8443, true},
      {"http://q.example", "https", "q.example", 443, false},
      {"https://q.example", "https", "q.example", 443, true},
      {"a.example; *.b.example ;c.example", "https", "x.b.example", 443, true},
      {"", "http", "localhost", 8787, true},  // loopback goes direct without being listed
      {"", "http", "127.0.0.1", 8787, true},
      {"", "http", "[::1]", 8787, true},
      {"<-loopback>", "http", "127.0.0.1", 8787, false},
      {"<-loopback>;<local>", "http", "localhost", 8787, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypassesProxy(c.scheme, c.host, c.port, c.bypass), c.direct)
        << "\"" << c.bypass << "\" for " << c.scheme << "://" << c.host << ":" << c.port;
  }
}

// A proxy script's answer is asked once per host for the run; a script that takes long or hangs
// holds a request up no longer than the limit, and not at all once the program quits.
TEST(SystemProxy, ScriptAnswersAreKeptPerHostAndWaitedForBoundedly) {
  struct Runs {
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    std::vector<std::string> urls;
    bool open = true;  // a run finishes at once; closed, it waits until opened
  };
  // Ownership is shared with the callback because a hanging run goes on after answerFor has
  // returned and still needs the mutex and the fields.
  auto runs = std::make_shared<Runs>();
  PacCache::Evaluate evaluate = [runs](const std::string& url) -> std::optional<PacAnswer> {
    std::unique_lock lock(runs->mu);
    runs->urls.push_back(url);
    // Taken before the wait, so the answer names the run that made it, however late it comes.
    const std::size_t run = runs->urls.size();
    // Wakes the quitter thread below, which waits for the sixth run.
    runs->cv.notify_all();
    // Waiting gives up the lock, so other runs can enter and the test can count them while this
    // one hangs.
    runs->cv.wait(lock, [&] { return runs->open; });
    if (url.find("fails") != std::string::npos) return std::nullopt;
    return PacAnswer{.proxies = "p:" + std::to_string(run), .bypass = ""};
  };
  auto runCount = [&] {
    std::lock_guard lock(runs->mu);
    return runs->urls.size();
  };
  PacCache cache(std::chrono::milliseconds(200));

  // Kept per host: the second request for a host is answered without a run.
  EXPECT_EQ(cache.answerFor("https://a:443", "https://a/1", evaluate, {}), (PacAnswer{"p:1", ""}));
  // A second run would have answered "p:2"; that number goes to host b instead.
  EXPECT_EQ(cache.answerFor("https://a:443", "https://a/2", evaluate, {}), (PacAnswer{"p:1", ""}));
  EXPECT_EQ(cache.answerFor("https://b:443", "https://b/1", evaluate, {}), (PacAnswer{"p:2", ""}));
  EXPECT_EQ(runCount(), 2u);
  // No answer is not kept: the next request runs the script again.
  EXPECT_EQ(cache.answerFor("https://fails:443", "https://fails/1", evaluate, {}), std::nullopt);
  EXPECT_EQ(cache.answerFor("https://fails:443", "https://fails/2", evaluate, {}), std::nullopt);
  EXPECT_EQ(runCount(), 4u);

  // A script that hangs: the request goes on without its answer once the limit has passed.
  {
    std::lock_guard lock(runs->mu);
    runs->open = false;
  }
  // This is run 5: it records its url, then blocks because open is false, and the 200 ms limit
  // ends the wait.
  EXPECT_EQ(cache.answerFor("https://slow:443", "https://slow/1", evaluate, {}), std::nullopt);
  // Still running: a later request starts no second run and does not wait again.
  EXPECT_EQ(cache.answerFor("https://slow:443", "https://slow/2", evaluate, {}), std::nullopt);
  EXPECT_EQ(runCount(), 5u);
  // A quit ends the wait of a request whose host has no answer yet.
  PacCache patient(std::chrono::hours(1));
  // The cache above would wait an hour, so within the test only this stop can end the request.
  std::stop_source quit;
  std::thread quitter([&] {
    std::unique_lock lock(runs->mu);
    // Five runs are already counted, so the sixth is the one for host c. The predicate also holds
    // if that run was counted before this thread began to wait.
    runs->cv.wait(lock, [&] { return runs->urls.size() == 6; });
    // Stop callbacks run inside request_stop on this thread, so the lock is not held across them.
    lock.unlock();
    quit.request_stop();
  });
  EXPECT_EQ(patient.answerFor("https://c:443", "https://c/1", evaluate, quit.get_token()), std::nullopt);
  quitter.join();

  // The hanging run answers at last: its answer is kept for the host.
  {
    std::lock_guard lock(runs->mu);
    // Lets both hanging runs go, 5 and 6; the sixth belongs to the other cache.
    runs->open = true;
    runs->cv.notify_all();
  }
  std::optional<PacAnswer> late;
  // The run finishes on its own time, so its answer is polled for: 100 tries with pauses of 50 ms
  // allow at least 5 s.
  for (int i = 0; i < 100 && !late; ++i) {
    late = cache.answerFor("https://slow:443", "https://slow/3", evaluate, {});
    if (!late) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(late);
  // A fresh run would have been number 7, so this is the answer of the run that hung.
  EXPECT_EQ(late->proxies, "p:5");
}

TEST(ServerError, TextFromTheBody) {
  struct {
    int status;
    // A "message" is preferred to "error", and a field of the wrong JSON type counts as absent.
    // Without usable text the standard reason phrase stands in; 599 has none, which leaves the
    // trailing space. A retry_after of 30 adds the hint, 0 does not.
    std::string body, want;
  } cases[] = {
      {503, R"({"error":"busy","retry_after":30})", "OCR 결과 조회 실패: HTTP 503 busy (30초 뒤 다시 시도)"},
      {404, "<html>not json</html>", "OCR 결과 조회 실패: HTTP 404 Not Found"},
      {500, R"({"error":"internal","message":"서버 점검 중"})", "OCR 결과 조회 실패: HTTP 500 서버 점검 중"},
      {429, R"({"retry_after":0})", "OCR 결과 조회 실패: HTTP 429 Too Many Requests"},
      {400, R"({"error":5,"message":["x"],"retry_after":"9"})", "OCR 결과 조회 실패: HTTP 400 Bad Request"},
      {599, "", "OCR 결과 조회 실패: HTTP 599 "},
      {502, "[1,2]", "OCR 결과 조회 실패: HTTP 502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    Error e = serverError("OCR 결과 조회 실패", c.status, c.body);
    EXPECT_EQ(e.message(), c.want);
    EXPECT_EQ(e.cause(), nullptr);
  }
}

TEST(ErrorKinds, KeyErrorsStillMatchAfterWrapping) {
  Error key = makeKeyError("새 기기 키도 거부되었습니다");
  EXPECT_EQ(key.message(), "기기 키를 받지 못했습니다: 새 기기 키도 거부되었습니다");
  // With an empty detail the text stands alone, without a colon after it.
  Error blocked = makeBlockedError("");
  EXPECT_EQ(blocked.message(), "업로드 차단됨");
  for (const Error& e : {key, blocked}) {
    Error wrapped = Error::wrap("OCR 업로드 요청 실패: " + e.message(), e);
    // The wrapper is given no kind or sentinel of its own, so the match must come from its cause.
    EXPECT_TRUE(is(wrapped, errKeyUnavailable));
  }
  EXPECT_TRUE(isKind(Error::wrap("x", key), keyError));
  EXPECT_TRUE(isKind(Error::wrap("x", blocked), blockedError));
  // Key and blocked errors share the sentinel errKeyUnavailable; the kind is what tells them
  // apart.
  EXPECT_FALSE(isKind(blocked, keyError));

  Error permanent = makePermanentError("not_png");
  EXPECT_EQ(permanent.message(), "서버 OCR 실패: not_png");
  EXPECT_TRUE(isKind(permanent, permanentError));
  EXPECT_FALSE(is(permanent, errKeyUnavailable));
  EXPECT_EQ(Error(errKeyUnavailable).message(), "기기 키를 받지 못했습니다 — 잠시 후 다시 시도합니다");
}

}  // namespace
}  // namespace qc
