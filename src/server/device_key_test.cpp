#include "server/device_key.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/errors.h"
#include "server/testing/memory_store.h"
#include "server/testing/server_fixture.h"

namespace qc {
namespace {

// A countdown that tasks wait on, on a mutex and a condition variable. std::latch waits through
// libstdc++'s atomic wait, which on Windows (no futex) hung this test once under Wine.
class Countdown {
 public:
  explicit Countdown(int n) : left_(n) {}
  void countDown() {
    std::lock_guard lock(mu_);
    if (--left_ <= 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return left_ <= 0; });
  }
  void arriveAndWait() {
    countDown();
    wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

using namespace std::chrono_literals;
using testing::kKeyAnswer;
using Reply = testing::LoopbackServer::Reply;

constexpr const char* kKeys = "/api/companion/keys";

class DeviceKeyTest : public testing::ServerFixture {
 protected:
  DeviceKeys& keys() { return server_.keys; }
  int keyRequests() { return srv_.count("POST", kKeys); }
};

TEST_F(DeviceKeyTest, FirstNeedIssuesAndStoresAKey) {
  srv_.script("POST", kKeys, {{.status = 201, .body = kKeyAnswer}});
  status_.recordProblem("earlier problem");
  auto key = keys().deviceKey();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, "qdk_first");
  EXPECT_EQ(store_.peek(), "qdk_first");
  EXPECT_TRUE(keys().haveKey());
  EXPECT_EQ(status_.lastProblem(), "");

  auto req = srv_.requests().at(0);
  EXPECT_EQ(req.body, R"({"companion":"0.11.4"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_FALSE(req.has("Authorization"));

  // From now on the store answers; no second request.
  EXPECT_EQ(keys().deviceKey().value_or(""), "qdk_first");
  EXPECT_EQ(keyRequests(), 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"기기 키를 받았습니다 (#7)"});
}

TEST_F(DeviceKeyTest, FailedIssuesBackOff) {
  struct {
    const char* name;
    Reply reply;
    std::string reason;
    std::string wait;
  } cases[] = {
      {"server message",
       {.status = 500, .body = R"({"error":"down","message":"점검 중입니다"})"},
       "점검 중입니다",
       "30s"},
      {"no message", {.status = 502, .body = "<html>"}, "HTTP 502", "30s"},
      {"200 without a valid key",
       {.status = 200, .body = R"({"key":"abc_123"})"},
       "서버 응답을 읽지 못했습니다 (HTTP 200)",
       "30s"},
      {"201 with a short key",
       {.status = 201, .body = R"({"key":"qdk"})"},
       "서버 응답을 읽지 못했습니다 (HTTP 201)",
       "30s"},
      {"429 long retry_after",
       {.status = 429, .body = R"({"retry_after":900})"},
       "기기 키 발급 요청이 너무 많습니다",
       "15m0s"},
      {"429 short retry_after",
       {.status = 429, .body = R"({"message":"천천히","retry_after":5})"},
       "천천히",
       "30s"},
      {"429 Retry-After header",
       {.status = 429, .headers = {{"Retry-After", "45"}}},
       "기기 키 발급 요청이 너무 많습니다",
       "45s"},
      {"429 Retry-After date",
       {.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
       "기기 키 발급 요청이 너무 많습니다",
       "30s"},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    std::FILE* out = std::tmpfile();
    Logger log(clock_, out);
    Server server(config_, clock_, log, status_, store);
    srv_.script("POST", kKeys, {c.reply});
    const int before = keyRequests();

    auto key = server.keys.deviceKey();
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().message(), "기기 키를 받지 못했습니다: " + c.reason) << c.name;
    EXPECT_TRUE(isKind(key.error(), keyError)) << c.name;
    EXPECT_TRUE(is(key.error(), errKeyUnavailable)) << c.name;
    std::string logged = testing::readStream(out).substr(9);
    EXPECT_EQ(logged, "기기 키 발급 실패: " + c.reason + " — " + c.wait + " 뒤 다시 시도합니다\n") << c.name;
    EXPECT_EQ(status_.lastProblem(),
              "기기 키를 받지 못했습니다 — 잠시 후 다시 시도합니다 (" + c.reason + ")");

    // During the back-off: errKeyUnavailable itself, and nothing is sent.
    auto again = server.keys.deviceKey();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().id(), &errKeyUnavailable) << c.name;
    EXPECT_EQ(keyRequests(), before + 1) << c.name;
    std::fclose(out);
  }
}

TEST_F(DeviceKeyTest, NoConnectionIsAFailedIssue) {
  {
    testing::LoopbackServer gone;
    config_.baseURL = gone.url();
  }
  auto key = keys().deviceKey();
  ASSERT_FALSE(key);
  // The transport's reason comes before the request it names.
  const std::string message = key.error().message();
  EXPECT_TRUE(message.starts_with("기기 키를 받지 못했습니다: 서버에 연결하지 못했습니다 (")) << message;
  EXPECT_FALSE(message.starts_with("기기 키를 받지 못했습니다: 서버에 연결하지 못했습니다 (POST")) << message;
  EXPECT_NE(message.find(" (POST \"" + config_.baseURL + "/api/companion/keys\")"), std::string::npos)
      << message;
  EXPECT_TRUE(is(key.error(), errKeyUnavailable));
}

TEST_F(DeviceKeyTest, WaitsGrowToTenMinutesAndASuccessStartsAgain) {
  srv_.script("POST", kKeys, {{.status = 500}});
  const std::vector<int> waits = {30, 60, 120, 300, 600, 600};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    ASSERT_FALSE(keys().deviceKey());
    EXPECT_EQ(keyRequests(), static_cast<int>(i + 1));
    clock_.advance(std::chrono::seconds(waits[i] - 1));
    EXPECT_EQ(keys().deviceKey().error().id(), &errKeyUnavailable) << "one second early, failure " << i + 1;
    EXPECT_FALSE(keys().ensureKey([] { return TimePoint{}; }, {}))
        << "no background fetch during the back-off";
    clock_.advance(1s);
  }
  EXPECT_EQ(keyRequests(), 6);

  srv_.script("POST", kKeys, {{.status = 200, .body = kKeyAnswer}});
  ASSERT_TRUE(keys().deviceKey());
  ASSERT_TRUE(store_.Delete());  // removed from outside: the next need issues again
  srv_.script("POST", kKeys, {{.status = 500}});
  ASSERT_FALSE(keys().deviceKey());
  auto log = lines();
  EXPECT_EQ(log.back(), "기기 키 발급 실패: HTTP 500 — 30s 뒤 다시 시도합니다");
}

TEST_F(DeviceKeyTest, ForbiddenBlocksForGood) {
  srv_.script("POST", kKeys, {{.status = 403, .body = R"({"error":"banned","message":"약관 위반"})"}});
  auto key = keys().deviceKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "업로드 차단됨: 약관 위반");
  EXPECT_TRUE(isKind(key.error(), blockedError));
  EXPECT_TRUE(is(key.error(), errKeyUnavailable));
  EXPECT_TRUE(keys().blocked());
  EXPECT_EQ(status_.lastProblem(), "업로드 차단됨 — 약관 위반");
  EXPECT_EQ(lines(), std::vector<std::string>{"업로드 차단됨: 약관 위반 — outbox 는 그대로 둡니다"});

  // Even with a key stored and the back-off long over, nothing is asked again.
  ASSERT_TRUE(store_.Set("qdk_other"));
  clock_.advance(24h);
  EXPECT_EQ(keys().deviceKey().error().message(), "업로드 차단됨: 약관 위반");
  EXPECT_FALSE(keys().ensureKey([] { return TimePoint{}; }, {}));
  EXPECT_EQ(keyRequests(), 1);

  // Without a reason the default one is shown.
  Error e = keys().markBlocked("");
  EXPECT_EQ(e.message(), "업로드 차단됨: 이 기기는 업로드가 차단되었습니다.");
}

TEST_F(DeviceKeyTest, AValueOfAnEarlierVersionIsReplaced) {
  ASSERT_TRUE(store_.Set("  eyJhbGciOi.old-token  "));
  auto stored = keys().storedKey();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "");
  EXPECT_EQ(store_.peek(), std::nullopt);
  EXPECT_FALSE(keys().haveKey());
  EXPECT_EQ(lines(), std::vector<std::string>{"이전 버전의 계정 연결 토큰을 지우고 기기 키를 새로 받습니다"});

  // A stored key is trimmed before use.
  ASSERT_TRUE(store_.Set(" qdk_kept\n"));
  EXPECT_EQ(keys().storedKey().value_or(""), "qdk_kept");
  EXPECT_TRUE(keys().haveKey());
}

TEST_F(DeviceKeyTest, CredentialStoreFailuresAreNotKeyErrors) {
  srv_.script("POST", kKeys, {{.status = 201, .body = kKeyAnswer}});
  store_.failWith(Error("The name org.freedesktop.secrets was not provided"));
  auto key = keys().deviceKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(),
            "OS 키체인을 쓸 수 없습니다: The name org.freedesktop.secrets was not provided");
  EXPECT_FALSE(is(key.error(), errKeyUnavailable));
  EXPECT_EQ(keyRequests(), 0);
}

// No store at all (no Secret Service on the bus) is a store that refuses to save: pages are still
// made and sent with a key held for the run, and the player reads in Korean what is missing and
// that every start gets a new key. Said once; the log keeps the store's own text.
TEST_F(DeviceKeyTest, AMissingStoreIsAStoreThatRefusesToSave) {
  srv_.script("POST", kKeys, {{.status = 201, .body = kKeyAnswer}});
  store_.failWith(storeMissing("The name org.freedesktop.secrets was not provided by any .service files"));
  keys().beginFirstLookup();  // the tray's road: the store is read on a task of its own first
  int flushed = 0;
  ASSERT_TRUE(keys().ensureKey([] { return TimePoint(); }, {.flush = [&] { ++flushed; }}));
  while (keys().issuing()) std::this_thread::yield();  // the task waits for the first read, then runs
  keys().stopBackground();
  EXPECT_EQ(flushed, 1) << "the outbox is sent with the key held in memory";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(keys().deviceKey().value_or(""), "qdk_first");
  EXPECT_EQ(keyRequests(), 1);
  EXPECT_TRUE(keys().haveKey());
  EXPECT_TRUE(keys().keyInMemory());
  EXPECT_TRUE(status_.currentStatus().KeyStoreMissing) << "the problem is about the key store";
  EXPECT_EQ(status_.lastProblem(),
            fmt::format(
                "키 보관함({})을 찾을 수 없습니다 (The name org.freedesktop.secrets was not provided by any "
                ".service files) — {}",
                keyStoreLabel(), keyStoreAdvice()));
  std::vector<std::string> storeLines;
  for (const auto& l : lines())
    if (l.find("OS 키체인") != std::string::npos) storeLines.push_back(l);
  ASSERT_EQ(storeLines.size(), 1u) << logText();
  EXPECT_TRUE(storeLines[0].starts_with(
      "OS 키체인을 쓸 수 없습니다: The name org.freedesktop.secrets was not "
      "provided by any .service files — 기기 키를 이번 실행 동안만 메모리에 두고 씁니다"))
      << storeLines[0];
  EXPECT_EQ(logText().find("qdk_first"), std::string::npos);
}

// A store that reads but cannot write (a locked collection): the issued key is used from memory
// for the rest of the run, one key per run, the failure logged once and shown with what to do.
TEST_F(DeviceKeyTest, AKeyTheStoreRefusesIsKeptForTheRun) {
  srv_.script(
      "POST", kKeys,
      {{.status = 201, .body = kKeyAnswer}, {.status = 201, .body = R"({"key":"qdk_second","key_id":8})"}});
  srv_.script("GET", "/api/x", {{.status = 401}, {.status = 200, .body = "ok"}});
  struct WriteFails final : tokenStore {
    MemoryStore inner;
    bool refuse = true;
    Result<void> Delete() override { return inner.Delete(); }
    Result<std::string> Get() override { return inner.Get(); }
    Result<void> Set(const std::string& text) override {
      if (refuse) return fail(keychainError(Error("locked")));
      return inner.Set(text);
    }
  } store;
  Server server(config_, clock_, log_, status_, store);
  for (int tick = 0; tick < 5; ++tick) {
    auto key = server.keys.deviceKey();
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(*key, "qdk_first");
    server.keys.ensureKey([] { return TimePoint(); }, {});
    server.keys.stopBackground();
  }
  EXPECT_EQ(keyRequests(), 1);
  EXPECT_TRUE(server.keys.haveKey());
  const std::string problem = status_.lastProblem();
  EXPECT_NE(problem.find(keyStoreHelp()), std::string::npos) << problem;
  int logged = 0;
  for (const auto& l : lines()) logged += l.find("OS 키체인에 저장하지 못했습니다") != std::string::npos;
  EXPECT_EQ(logged, 1);

  // A 401 drops the key held in memory; the next one is saved, and the store's key is used.
  store.refuse = false;
  auto resp =
      server.api.authorized(server.http.apiClient, 100, [&](const std::string&) -> Result<HttpRequest> {
        return HttpRequest{.method = "GET", .url = srv_.url() + "/api/x", .headers = {}, .body = {}};
      });
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(store.inner.peek().value_or(""), "qdk_second");
  EXPECT_EQ(srv_.requests("GET", "/api/x").at(1).header("Authorization"), "Bearer qdk_second");
  EXPECT_EQ(keyRequests(), 2);
  const std::string log = logText();
  EXPECT_EQ(log.find("qdk_first"), std::string::npos);
  EXPECT_EQ(log.find("qdk_second"), std::string::npos);
}

// A store whose reads wait until they are let through, as a Secret Service that is slow to answer.
class GatedStore final : public tokenStore {
 public:
  explicit GatedStore(tokenStore& inner) : inner_(inner) {}
  Result<void> Delete() override { return inner_.Delete(); }
  Result<std::string> Get() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
    return inner_.Get();
  }
  Result<void> Set(const std::string& text) override { return inner_.Set(text); }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  tokenStore& inner_;
  std::mutex mu_;  // guards open_
  std::condition_variable cv_;
  bool open_ = false;
};

// At the tray's start the store is read on a task of its own, begun at once: the tray waits for
// it a moment, a call for a key never waits for the store, and the key task waits for the read.
TEST_F(DeviceKeyTest, TheFirstLookupRunsBesideTheStartAndIsWaitedForBriefly) {
  ASSERT_TRUE(store_.Set("qdk_kept"));
  {
    // A store that answers: the wait ends with the key known.
    DeviceKeys keys(config_, clock_, log_, status_, store_, server_.http, server_.pause);
    keys.beginFirstLookup();
    EXPECT_TRUE(keys.awaitFirstLookup(kFirstLookupWait, {}));
    EXPECT_TRUE(keys.haveKey());
    EXPECT_EQ(keys.deviceKey().value_or(""), "qdk_kept");
  }
  GatedStore slow(store_);
  DeviceKeys keys(config_, clock_, log_, status_, slow, server_.http, server_.pause);
  struct OpenAtEnd {  // a failed check must not leave the read waiting for ever
    GatedStore& store;
    ~OpenAtEnd() { store.open(); }
  } openAtEnd{slow};
  keys.beginFirstLookup();
  EXPECT_FALSE(keys.awaitFirstLookup(50ms, {})) << "a store that does not answer is waited for only so long";
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(keys.awaitFirstLookup(1h, stop.get_token())) << "quitting ends the wait";
  auto early = keys.deviceKey();
  ASSERT_FALSE(early);
  EXPECT_TRUE(is(early.error(), errKeyUnavailable));
  std::atomic<bool> flushed{false};
  ASSERT_TRUE(keys.ensureKey([] { return TimePoint(); }, {.flush = [&] { flushed = true; }}));
  slow.open();
  EXPECT_TRUE(keys.awaitFirstLookup(1h, {}));
  keys.stopBackground();
  EXPECT_TRUE(flushed) << "the key task waited for the read and found the key";
  EXPECT_EQ(keys.deviceKey().value_or(""), "qdk_kept");
  EXPECT_EQ(keyRequests(), 0);
}

TEST_F(DeviceKeyTest, TwoTasksAtOnceCauseOneKeyRequest) {
  srv_.script("POST", kKeys, {{.status = 201, .body = kKeyAnswer, .delay = 300ms}});
  Countdown start(2);
  std::vector<std::string> got(2);
  {
    std::vector<std::jthread> tasks;
    for (int i = 0; i < 2; ++i) {
      tasks.emplace_back([&, i] {
        start.arriveAndWait();
        got[i] = keys().deviceKey().value_or("error");
      });
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"qdk_first", "qdk_first"}));
  EXPECT_EQ(keyRequests(), 1);
}

TEST(KeychainUser, HostWithPortOrTheWholeAddress) {
  struct {
    std::string url, want;
  } cases[] = {
      {"http://127.0.0.1:8787", "127.0.0.1:8787"},
      {"https://quillmaren.example", "quillmaren.example"},
      {"https://quillmaren.example/base", "quillmaren.example"},
      {"http://[::1]:8787", "[::1]:8787"},
      {"127.0.0.1:8787", "127.0.0.1:8787"},
      {"not a url", "not a url"},
      {"file:///srv/x", "file:///srv/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(keychainUser(c.url), c.want) << c.url;
}

// The background fetch: one task at a time; with the key it sends the outbox, then scans.
TEST_F(DeviceKeyTest, EnsureKeyFetchesThenFlushesAndScans) {
  srv_.script("POST", kKeys, {{.status = 201, .body = kKeyAnswer}});
  const TimePoint firstRun = testing::kTestStart - 48h;
  std::vector<std::string> steps;
  std::mutex mu;
  Countdown done(1);
  bool started = keys().ensureKey([&] { return firstRun; },
                                  {.flush =
                                       [&] {
                                         std::lock_guard lock(mu);
                                         steps.push_back("flush");
                                       },
                                   .scan =
                                       [&](TimePoint since, std::stop_token) {
                                         std::lock_guard lock(mu);
                                         steps.push_back(since == firstRun ? "scan since first run" : "scan");
                                         done.countDown();
                                       }});
  ASSERT_TRUE(started);
  done.wait();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(steps, (std::vector<std::string>{"flush", "scan since first run"}));
  }
  while (keys().issuing()) std::this_thread::yield();
  EXPECT_FALSE(keys().ensureKey([&] { return firstRun; }, {})) << "a key is held";
}

TEST_F(DeviceKeyTest, EnsureKeyWithoutKeyOnlyRefreshesTheTooltip) {
  srv_.script("POST", kKeys, {{.status = 503}});
  std::atomic<int> tooltips{0};
  status_.setTooltipSink([&](const std::string&) { tooltips++; });
  bool flushed = false;
  ASSERT_TRUE(keys().ensureKey([] { return TimePoint{}; }, {.flush = [&] { flushed = true; }}));
  while (keys().issuing()) std::this_thread::yield();
  EXPECT_FALSE(flushed);
  EXPECT_GE(tooltips.load(), 1);
  EXPECT_FALSE(keys().ensureKey([] { return TimePoint{}; }, {})) << "the back-off runs";
}

}  // namespace
}  // namespace qc
