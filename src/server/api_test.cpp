#include "server/api.h"

#include <gtest/gtest.h>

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
