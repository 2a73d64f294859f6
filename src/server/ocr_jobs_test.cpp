#include "server/ocr_jobs.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "server/errors.h"
#include "server/testing/server_fixture.h"

namespace qc {
namespace {

using namespace std::chrono_literals;
using testing::kKeyAnswer;
using Reply = testing::LoopbackServer::Reply;

constexpr const char* kKeys = "/api/companion/keys";
constexpr const char* kUploads = "/api/companion/ocr/uploads";

// A recognised page with one word, written with spacing the raw result must keep.
constexpr const char* kResult =
    R"({ "responses": [ {"fullTextAnnotation": {"pages": [{"blocks": [{"paragraphs": [{"words": [)"
    R"({"symbols": [{"text": "파"}, {"text": "티"}], "confidence": 0.9}]}]}]}]}} ] })";

class OcrJobsTest : public testing::ServerFixture {
 protected:
  void SetUp() override {
    srv_.script("POST", kKeys, {{.status = 201, .body = kKeyAnswer}});
    slot("job-1", R"({"x-amz-meta-kind":"panel"})");
    srv_.script("PUT", "/storage/job-1", {{.status = 200}});
    srv_.script("POST", "/api/companion/ocr/uploads/job-1/complete", {{.status = 202}});
    poll("job-1", {done()});
  }
  void slot(const std::string& id, const std::string& headers) {
    srv_.script("POST", kUploads,
                {{.status = 201,
                  .body = R"({"id":")" + id + R"(","upload":{"method":"PUT","url":")" + srv_.url() +
                          "/storage/" + id + R"(","headers":)" + headers + "}}"}});
  }
  void poll(const std::string& id, std::vector<Reply> replies) {
    srv_.script("GET", "/api/companion/ocr/" + id, std::move(replies));
  }
  static Reply done() { return {.body = std::string(R"({"status":"done","result":)") + kResult + "}"}; }
  static Reply running() { return {.body = R"({"status":"running"})"}; }

  OcrJobs& ocr() { return server_.ocr; }
  const std::string png_ = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\x01');
};

TEST_F(OcrJobsTest, SlotTransferCompletionAndPoll) {
  auto got = ocr().recognize(png_);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->pages.size(), 1u);
  EXPECT_EQ(got->raw, kResult);  // the result exactly as the server sent it

  auto up = srv_.requests("POST", kUploads).at(0);
  EXPECT_EQ(up.body, R"({"content_type":"image/png","size":5008})");
  EXPECT_EQ(up.header("Authorization"), "Bearer qdk_first");
  EXPECT_EQ(up.header("Accept"), "application/json");

  // The transfer carries the instruction's headers and the image, never the key.
  auto put = srv_.requests("PUT", "/storage/job-1").at(0);
  EXPECT_EQ(put.body, png_);
  EXPECT_EQ(put.header("x-amz-meta-kind"), "panel");
  EXPECT_EQ(put.header("Content-Length"), "5008");
  EXPECT_FALSE(put.has("Authorization"));
  EXPECT_FALSE(put.has("Accept"));

  auto complete = srv_.requests("POST", "/api/companion/ocr/uploads/job-1/complete").at(0);
  EXPECT_EQ(complete.body, "");
  EXPECT_FALSE(complete.has("Content-Type"));
  EXPECT_EQ(ocr().openJob(imageKey(png_)), "");  // collected: forgotten
}

TEST_F(OcrJobsTest, PollsUntilDoneEveryOneAndAHalfSeconds) {
  poll("job-1", {running(), running(), {.body = R"({"status":"queued"})"}, done()});
  ASSERT_TRUE(ocr().recognize(png_));
  EXPECT_EQ(srv_.count("GET", "/api/companion/ocr/job-1"), 4);
  EXPECT_EQ(clock_.now() - testing::kTestStart, 4500ms);  // three waits; the first poll at once
}

TEST_F(OcrJobsTest, ARememberedJobIsReusedAfterATimeOut) {
  poll("job-1", {running()});
  auto first = ocr().recognize(png_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "OCR 결과를 기다리다 시간이 초과되었습니다 (상태: running)");
  EXPECT_FALSE(is(first.error(), errKeyUnavailable));
  // The deadline is judged after an answer: one interval and one poll past 120 s at most.
  EXPECT_GT(clock_.now() - testing::kTestStart, 120s);
  EXPECT_LE(clock_.now() - testing::kTestStart, 121500ms);
  EXPECT_EQ(ocr().openJob(imageKey(png_)), "job-1");

  // A retry within 30 minutes completes and polls the same job: no new slot, no new transfer.
  clock_.advance(25min);
  poll("job-1", {done()});
  ASSERT_TRUE(ocr().recognize(png_));
  EXPECT_EQ(srv_.count("POST", kUploads), 1);
  EXPECT_EQ(srv_.count("PUT", "/storage/job-1"), 1);
  EXPECT_EQ(srv_.count("POST", "/api/companion/ocr/uploads/job-1/complete"), 2);
}

TEST_F(OcrJobsTest, QuittingWakesThePollAndKeepsTheJobForNextTime) {
  // A job that never finishes; the program quits during the third wait.
  std::stop_source quit;
  int polls = 0;
  srv_.on("GET", "/api/companion/ocr/job-1", [&](const auto&) {
    if (++polls == 3) quit.request_stop();
    return running();
  });
  OcrJobs jobs(clock_, server_.keys, server_.api, server_.http, quit.get_token());
  auto got = jobs.recognize(png_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), errStopped)) << got.error().message();
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(jobs.openJob(imageKey(png_)), "job-1") << "taken up again at the next attempt";
}

TEST_F(OcrJobsTest, AGoneOrStaleJobIsReplacedByANewOne) {
  struct {
    const char* name;
    std::chrono::minutes age;
    Reply complete;  // the answer to the remembered job's completion
    int completions;
  } cases[] = {
      {"404 on completion", 5min, {.status = 404}, 2},
      {"409 on completion", 5min, {.status = 409}, 2},
      {"31 minutes old", 31min, {.status = 202}, 1},
  };
  for (const auto& c : cases) {
    OcrJobs jobs(clock_, server_.keys, server_.api, server_.http);
    jobs.rememberJob(imageKey(png_), "old-job");
    clock_.advance(c.age);
    srv_.script("POST", "/api/companion/ocr/uploads/old-job/complete", {c.complete});
    const int slotsBefore = srv_.count("POST", kUploads);
    const int oldBefore = srv_.count("POST", "/api/companion/ocr/uploads/old-job/complete");
    auto got = jobs.recognize(png_);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(srv_.count("POST", kUploads), slotsBefore + 1) << c.name;
    EXPECT_EQ(srv_.count("POST", "/api/companion/ocr/uploads/old-job/complete") - oldBefore,
              c.completions - 1)
        << c.name;
  }
}

TEST_F(OcrJobsTest, JobLife) {
  const std::string key = imageKey("a");
  ocr().rememberJob(key, "j");
  clock_.advance(30min);
  EXPECT_EQ(ocr().openJob(key), "j");  // exactly 30 minutes: still live, and reading does not renew it
  clock_.advance(1ns);
  EXPECT_EQ(ocr().openJob(key), "");
  ocr().rememberJob(key, "k");
  ocr().forgetJob(key);
  EXPECT_EQ(ocr().openJob(key), "");
}

TEST_F(OcrJobsTest, FailuresByStep) {
  struct {
    const char* name;
    std::function<void()> arrange;
    std::string want;
    bool permanent = false;
    bool remembered = false;
  } cases[] = {
      {"slot answered 200", [&] { srv_.script("POST", kUploads, {{.status = 200, .body = "{}"}}); },
       "OCR 업로드 요청 실패: HTTP 200 OK"},
      {"slot answer not JSON",
       [&] { srv_.script("POST", kUploads, {{.status = 201, .body = "  <html>  \n"}}); },
       "OCR 업로드 응답을 읽지 못했습니다: <html>"},
      {"slot without url",
       [&] { srv_.script("POST", kUploads, {{.status = 201, .body = R"({"id":"job-1"})"}}); },
       R"(OCR 업로드 응답을 읽지 못했습니다: {"id":"job-1"})"},
      {"headers not strings", [&] { slot("job-1", R"({"n":1})"); }, ""},
      {"transfer refused",
       [&] { srv_.script("PUT", "/storage/job-1", {{.status = 403, .body = " <Error>denied</Error>\n"}}); },
       "이미지 업로드 실패: HTTP 403 <Error>denied</Error>"},
      {"completion 500",
       [&] { srv_.script("POST", "/api/companion/ocr/uploads/job-1/complete", {{.status = 500}}); },
       "OCR 업로드 완료 알림 실패: HTTP 500 Internal Server Error", false, true},
      {"completion gone right after the transfer",
       [&] { srv_.script("POST", "/api/companion/ocr/uploads/job-1/complete", {{.status = 404}}); },
       "ocr job gone"},
      {"permanent failure",
       [&] { poll("job-1", {{.body = R"({"status":"failed","error":"vision_rejected"})"}}); },
       "서버 OCR 실패: vision_rejected", true},
      {"temporary failure", [&] { poll("job-1", {{.body = R"({"status":"failed","error":"quota"})"}}); },
       "서버 OCR 일시 실패: quota"},
      {"poll busy", [&] { poll("job-1", {{.status = 503, .body = R"({"error":"busy","retry_after":30})"}}); },
       "OCR 결과 조회 실패: HTTP 503 busy (30초 뒤 다시 시도)", false, true},
      {"poll gone", [&] { poll("job-1", {{.status = 410}}); }, "ocr job gone"},
      {"poll answer unreadable", [&] { poll("job-1", {{.body = R"({"status":7})"}}); }, "", false, true},
      {"result unreadable", [&] { poll("job-1", {{.body = R"({"status":"done","result":[1]})"}}); }, "",
       false},
  };
  for (const auto& c : cases) {
    SetUp();  // the happy script again
    c.arrange();
    OcrJobs jobs(clock_, server_.keys, server_.api, server_.http);
    auto got = jobs.recognize(png_);
    ASSERT_FALSE(got) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
    EXPECT_EQ(isKind(got.error(), permanentError), c.permanent) << c.name;
    EXPECT_EQ(!jobs.openJob(imageKey(png_)).empty(), c.remembered) << c.name;
  }
}

// Answers of a hostile server: each is read as a stream without a tree, its texts reach the
// error (and so the log and the status) cut short and on one line, and a signed storage address
// is quoted without its signature.
TEST_F(OcrJobsTest, HostileAnswersStayBounded) {
  const std::size_t big = 32u << 20;
  const std::string nested = std::string(big / 2, '[') + std::string(big / 2, ']');
  const std::string longMessage = R"({"message":")" + std::string(1u << 20, 'm') + R"("})";
  struct {
    const char* name;
    Reply poll;
    std::string want;  // the error text, or its start for a case marked `start`
    bool start = false;
  } cases[] = {
      {"error body nested 16 Mi deep",
       {.status = 500, .body = nested},
       "OCR 결과 조회 실패: HTTP 500 Internal Server Error"},
      {"a 1 MiB message",
       {.status = 503, .body = longMessage},
       "OCR 결과 조회 실패: HTTP 503 " + std::string(300, 'm') + "…"},
      {"a message with a line break",
       {.status = 500, .body = R"({"message":"evil\n12:00:00 forged line"})"},
       "OCR 결과 조회 실패: HTTP 500 evil\n12:00:00 forged line"},
      {"job state nested deep",
       {.body = R"({"status":"done","result":)" + nested.substr(64, nested.size() - 128) + "}"},
       "OCR 결과를 읽지 못했습니다: JSON: nested too deeply",
       true},
      // Cut at the read limit, a well-formed answer would read as broken JSON; it is too large.
      {"a finished job's answer past the read limit",
       {.body = R"({"status":"done","result":{"responses":[{"x":")" + std::string(big, 'r') + R"("}]}})"},
       "OCR 결과를 읽지 못했습니다: 응답이 너무 큽니다 (33554432 바이트 초과)"},
      {"a failure code of 1 MiB",
       {.body = R"({"status":"failed","error":")" + std::string(1u << 20, 'e') + R"("})"},
       "서버 OCR 일시 실패: " + std::string(300, 'e') + "…"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "hostile-" + std::to_string(++n);
    slot(id, "null");
    srv_.script("PUT", "/storage/" + id, {{.status = 200}});
    srv_.script("POST", "/api/companion/ocr/uploads/" + id + "/complete", {{.status = 202}});
    poll(id, {c.poll});
    auto got = ocr().recognize(png_ + id);  // a new image: a new job
    ASSERT_FALSE(got) << c.name;
    const std::string& text = got.error().message();
    EXPECT_LT(text.size(), 1500u) << c.name;
    EXPECT_EQ(c.start ? text.substr(0, c.want.size()) : text, c.want) << c.name;
    log_.line(text);
  }
  for (const auto& l : lines()) {
    EXPECT_LE(l.size(), 9 + 4 * kLogLineChars) << l.substr(0, 80);
    EXPECT_FALSE(l.starts_with("12:00:00 forged")) << l;
  }
  EXPECT_NE(logText().find("evil\\n12:00:00 forged line"), std::string::npos);

  // The storage address's query (its signature) and user info stay out of the error.
  srv_.script(
      "POST", kUploads,
      {{.status = 201,
        .body =
            R"({"id":"signed","upload":{"url":"http://user:pw@127.0.0.1:1/b/o.png?X-Amz-Signature=s3cr3t#f"}})"}});
  auto got = ocr().recognize(png_ + "signed");
  ASSERT_FALSE(got);
  // The cause leads; the request follows without its credentials, query or fragment.
  EXPECT_TRUE(got.error().message().starts_with("이미지 업로드 실패: ")) << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with(" (PUT \"http://127.0.0.1:1/b/o.png\")"))
      << got.error().message();
  EXPECT_EQ(got.error().message().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(got.error().message().find("pw"), std::string::npos);
}

TEST_F(OcrJobsTest, AnUnreadableInstructionNamesItself) {
  slot("job-1", R"({"n":1})");
  auto got = ocr().recognize(png_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("OCR 업로드 응답을 읽지 못했습니다: {\"id\":\"job-1\""));

  // "[]" and null are no headers.
  for (std::string none : {"[]", "null"}) {
    slot("job-1", none);
    ASSERT_TRUE(ocr().recognize(png_)) << none;
  }
}

TEST_F(OcrJobsTest, WithoutAKeyNothingIsSent) {
  srv_.script("POST", kKeys, {{.status = 403, .body = R"({"message":"차단"})"}});
  auto got = ocr().recognize(png_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "업로드 차단됨: 차단");
  EXPECT_TRUE(is(got.error(), errKeyUnavailable));
  EXPECT_EQ(srv_.count("POST", kUploads), 0);
}

TEST_F(OcrJobsTest, AKeyLostMidwayStillMatchesAfterWrapping) {
  srv_.script("POST", kUploads, {{.status = 403}});
  auto got = ocr().recognize(png_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "OCR 업로드 요청 실패: 업로드 차단됨: 이 기기는 업로드가 차단되었습니다.");
  EXPECT_TRUE(is(got.error(), errKeyUnavailable));
}

TEST_F(OcrJobsTest, AStorageUrlOtherThanHttpIsNotFollowed) {
  srv_.script(
      "POST", kUploads,
      {{.status = 201, .body = R"({"id":"job-1","upload":{"method":"GET","url":"file:///etc/hostname"}})"}});
  auto got = ocr().recognize(png_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("이미지 업로드 실패: ")) << got.error().message();
  EXPECT_EQ(ocr().openJob(imageKey(png_)), "");
}

TEST_F(OcrJobsTest, JobIdsAreOnePathSegment) {
  struct {
    std::string id, segment;
  } cases[] = {
      {"job-1_AZaz09~", "job-1_AZaz09~"},
      {"a/b", "a%2Fb"},
      {"x?y#z", "x%3Fy%23z"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"v1.2", "v1.2"},
      {"../..", "..%2F.."},
      {"공 백", "%EA%B3%B5%20%EB%B0%B1"},
  };
  for (const auto& c : cases) EXPECT_EQ(pathSegment(c.id), c.segment) << c.id;

  // On the wire: the server sees the one segment it gave, not another path.
  srv_.script(
      "POST", kUploads,
      {{.status = 201,
        .body = R"({"id":"../../keys?x=#","upload":{"url":")" + srv_.url() + R"(/storage/job-1"}})"}});
  auto got = ocr().recognize(png_);
  ASSERT_FALSE(got);  // nothing scripted for the completion of that id: 404, gone
  auto reqs = srv_.requests();
  auto complete =
      std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path.ends_with("/complete"); });
  ASSERT_NE(complete, reqs.end());
  EXPECT_EQ(complete->target, "/api/companion/ocr/uploads/..%2F..%2Fkeys%3Fx%3D%23/complete");
  EXPECT_EQ(srv_.count("POST", kKeys), 1);
}

}  // namespace
}  // namespace qc
