#include "server/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "server/errors.h"
#include "server/testing/server_fixture.h"

namespace qc {
namespace {

using testing::kKeyAnswer;
using Reply = testing::LoopbackServer::Reply;
using Request = testing::LoopbackServer::Request;

constexpr const char* kKeys = "/api/companion/keys";

class ApiTest : public testing::ServerFixture {
 protected:
  void SetUp() override {
    srv_.script("POST", kKeys,
                {{.status = 201, .body = R"({"key":"qdk_first","key_id":1})"},
                 {.status = 201, .body = R"({"key":"qdk_second","key_id":2})"}});
  }
  // Answers by the key the request carries.
  void answerByKey(std::map<std::string, Reply> byKey) {
    srv_.on("POST", "/api/x", [byKey](const Request& r) {
      auto it = byKey.find(r.header("Authorization"));
      return it != byKey.end() ? it->second : Reply{.status = 418};
    });
  }
  Result<HttpResponse> call() {
    return server_.api.apiCall("POST", "/api/x", nlohmann::json{{"b", 1}, {"a", "가"}});
  }
};

TEST_F(ApiTest, ARejectedKeyIsReplacedOnceAndTheCallerSeesTheAnswer) {
  answerByKey({{"Bearer qdk_first", {.status = 401, .body = R"({"error":"key_revoked"})"}},
               {"Bearer qdk_second", {.status = 200, .body = "ok"}}});
  auto resp = call();
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "ok");
  EXPECT_EQ(store_.peek(), "qdk_second");

  auto calls = srv_.requests("POST", "/api/x");
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& r : calls) {
    EXPECT_EQ(r.body, R"({"a":"가","b":1})");  // keys in ascending order, built afresh for each key
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "기기 키를 받았습니다 (#1)",
                         "서버가 기기 키를 거부했습니다 (HTTP 401 key_revoked) — 새 키를 받습니다",
                         "기기 키를 받았습니다 (#2)",
                     }));
}

TEST_F(ApiTest, ASecondRejectionIsAKeyErrorWithBackOff) {
  answerByKey({{"Bearer qdk_first", {.status = 401}}, {"Bearer qdk_second", {.status = 401}}});
  auto resp = call();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "기기 키를 받지 못했습니다: 새 기기 키도 거부되었습니다");
  EXPECT_TRUE(is(resp.error(), errKeyUnavailable));
  EXPECT_FALSE(server_.keys.haveKey());
  EXPECT_EQ(store_.peek(), std::nullopt);
  EXPECT_EQ(lines().back(), "기기 키 발급 실패: 새 기기 키도 거부되었습니다 — 30s 뒤 다시 시도합니다");

  // The back-off holds: the next call sends nothing.
  auto next = call();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().id(), &errKeyUnavailable);
  EXPECT_EQ(srv_.count("POST", "/api/x"), 2);
  EXPECT_EQ(srv_.count("POST", kKeys), 2);
}

// A server that refuses every key it has just issued, for an hour of the tray's 2-second ticks
// with a pair waiting: the key task asks for a key, the flush is refused, a second key is refused
// too. The rounds come further apart on the key schedule, the log tells each change once, and an
// accepted key starts the schedule again.
TEST_F(ApiTest, NewKeysRefusedAgainAndAgainAreAskedForLessAndLessOften) {
  std::mutex mu;               // guards issuedAt
  std::vector<long> issuedAt;  // seconds after the first tick
  srv_.on("POST", kKeys, [&](const Request&) {
    std::lock_guard lock(mu);
    issuedAt.push_back(static_cast<long>((clock_.now() - testing::kTestStart) / std::chrono::seconds(1)) - 2);
    const auto n = issuedAt.size();
    return Reply{.status = 201,
                 .body = R"({"key":"qdk_)" + std::to_string(n) + R"(","key_id":)" + std::to_string(n) + "}"};
  });
  std::atomic<bool> refuse{true};
  srv_.on("POST", "/api/lfg-snapshots", [&](const Request&) {
    return refuse ? Reply{.status = 401, .body = R"({"error":"key_revoked"})"} : Reply{.status = 201};
  });
  const std::filesystem::path outbox = dir_.path() / "outbox";
  std::filesystem::create_directories(outbox);
  ASSERT_TRUE(writeFileAtomic(outbox / "a.png", "PNG a"));
  ASSERT_TRUE(writeFileAtomic(outbox / "a.json", "{}"));
  auto tick = [&] {
    clock_.advance(std::chrono::seconds(2));
    server_.keys.ensureKey([] { return TimePoint(); },
                           {.flush = [&] { (void)server_.upload.flushOutbox(); }});
    server_.keys.stopBackground();
  };
  for (int i = 0; i < 1800; ++i) tick();

  {
    std::lock_guard lock(mu);
    // Two keys a round: the key task's, and the one the refused call asks for once.
    EXPECT_EQ(issuedAt, (std::vector<long>{0,    0,    30,   30,   90,   90,   210,  210,  510,  510,
                                           1110, 1110, 1710, 1710, 2310, 2310, 2910, 2910, 3510, 3510}));
  }
  std::vector<std::string> waits;
  int issuedLines = 0, refusedLines = 0;
  for (const auto& l : lines()) {
    if (l.starts_with("기기 키 발급 실패: 새 기기 키도 거부되었습니다 — ")) waits.push_back(l);
    issuedLines += l.starts_with("기기 키를 받았습니다");
    refusedLines += l.starts_with("서버가 기기 키를 거부했습니다");
  }
  EXPECT_EQ(waits, (std::vector<std::string>{
                       "기기 키 발급 실패: 새 기기 키도 거부되었습니다 — 30s 뒤 다시 시도합니다",
                       "기기 키 발급 실패: 새 기기 키도 거부되었습니다 — 1m0s 뒤 다시 시도합니다",
                       "기기 키 발급 실패: 새 기기 키도 거부되었습니다 — 2m0s 뒤 다시 시도합니다",
                       "기기 키 발급 실패: 새 기기 키도 거부되었습니다 — 5m0s 뒤 다시 시도합니다",
                       "기기 키 발급 실패: 새 기기 키도 거부되었습니다 — 10m0s 뒤 다시 시도합니다",
                   }));
  EXPECT_EQ(issuedLines, 10) << "the rounds while the wait grew";
  EXPECT_EQ(refusedLines, 10);
  EXPECT_EQ(status_.lastProblem(),
            "기기 키를 받지 못했습니다 — 잠시 후 다시 시도합니다 (새 기기 키도 거부되었습니다)");

  // The server takes keys again: the pair goes, and a later refusal starts at 30 s.
  refuse = false;
  const int uploads = srv_.count("POST", "/api/lfg-snapshots");
  for (int i = 0; i < 400 && srv_.count("POST", "/api/lfg-snapshots") == uploads; ++i) tick();
  EXPECT_FALSE(std::filesystem::exists(outbox / "a.json"));
  ASSERT_TRUE(store_.Delete());  // as after a 401: the next need issues again
  refuse = true;
  ASSERT_TRUE(writeFileAtomic(outbox / "b.png", "PNG b"));
  ASSERT_TRUE(writeFileAtomic(outbox / "b.json", "{}"));
  (void)server_.upload.flushOutbox();
  EXPECT_EQ(
      lines().back(),
      "업로드 중단: 기기 키를 받지 못했습니다: 새 기기 키도 거부되었습니다 — outbox 는 그대로 두었습니다");
  EXPECT_EQ(lines().end()[-2], "기기 키 발급 실패: 새 기기 키도 거부되었습니다 — 30s 뒤 다시 시도합니다");
}

TEST_F(ApiTest, ForbiddenBlocksAndOtherStatusesAreAnswers) {
  srv_.script("POST", "/api/x", {{.status = 500, .body = "boom"}, {.status = 404}, {.status = 403}});
  auto first = call();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(first->body, "boom");
  EXPECT_EQ(call()->status, 404);

  auto blocked = call();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "업로드 차단됨: 이 기기는 업로드가 차단되었습니다.");
  EXPECT_TRUE(server_.keys.blocked());
  EXPECT_FALSE(call());
  EXPECT_EQ(srv_.count("POST", "/api/x"), 3);  // blocked: nothing more is sent
}

TEST_F(ApiTest, NoKeyMeansNothingIsSentAndAnswersAreCutAt32MiB) {
  store_.failWith(Error("no keyring"));
  EXPECT_FALSE(call());
  EXPECT_EQ(srv_.requests().size(), 0u);
  store_.failWith(std::nullopt);

  srv_.script("GET", "/api/big", {{.body = std::string(kApiReadLimit + 1000, 'r')}});
  auto resp = server_.api.apiCall("GET", "/api/big", std::nullopt);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body.size(), kApiReadLimit);
  auto req = srv_.requests("GET", "/api/big").at(0);
  EXPECT_FALSE(req.has("Content-Type"));
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.header("Authorization"), "Bearer qdk_first");
  EXPECT_EQ(logText().find("qdk_"), std::string::npos);
}

}  // namespace
}  // namespace qc
