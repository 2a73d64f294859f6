/*
 * Runs whole flushes of the uploader against a loopback HTTP server and a temporary outbox folder,
 * then compares what each flush left behind: the returned counts, the requests the server saw, the
 * files on disk, the log and the status. A test first writes pairs and sets the server's answers,
 * then flushes, because the answers have to be in place when the upload arrives. The device key
 * comes either from the store or from the scripted key answer on the first flush. Pauses and the
 * loop's interval run on the test clock, so hours pass without waiting. The form builder and the
 * limit rule are pure functions and are tested without the fixture.
 */
#include "server/upload.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "server/errors.h"
#include "server/testing/memory_store.h"
#include "server/testing/server_fixture.h"

namespace qc {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in qc beside FlushResult.
// Inside the unnamed namespace below it would not be found, and a failed comparison would print
// raw bytes.
void PrintTo(const FlushResult& r, std::ostream* os) {
  *os << "(sent " << r.sent << ", rejected " << r.rejected << ", remaining " << r.remaining << ")";
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Reply = testing::LoopbackServer::Reply;
using Request = testing::LoopbackServer::Request;

constexpr const char* kKeys = "/api/companion/keys";
constexpr const char* kSnapshots = "/api/lfg-snapshots";

// Gives each test an empty outbox and a server ready to issue a key. Requests pile up in srv_ for
// the whole test, so a test with several flushes has to count from where the last one ended.
class UploadTest : public testing::ServerFixture {
 protected:
  void SetUp() override {
    // The last scripted reply is repeated once a script runs out, so this one entry answers as
    // many key requests as a test makes. Tests that need another answer script the path again.
    srv_.script("POST", kKeys, {{.status = 201, .body = testing::kKeyAnswer}});
    fs::create_directories(outbox());
  }
  fs::path outbox() { return dir_.path() / "outbox"; }
  // A pair as the pipeline leaves it; the document's text names the pair.
  void pair(const std::string& base) {
    // The image goes first because the document is what makes a pair count as waiting; a flush
    // that sees the document then finds its image too. A failed ASSERT leaves only this helper,
    // not the test that called it.
    ASSERT_TRUE(writeFileAtomic(outbox() / pathFromUTF8(base + ".png"), "PNG " + base));
    ASSERT_TRUE(writeFileAtomic(outbox() / pathFromUTF8(base + ".json"), R"({"page":")" + base + R"("})"));
  }
  // True only when both files are there. False can therefore also mean half a pair, and tests that
  // care about a single file check its path themselves.
  bool has(const std::string& base) {
    return fs::exists(outbox() / pathFromUTF8(base + ".json")) &&
           fs::exists(outbox() / pathFromUTF8(base + ".png"));
  }
  // Answers each upload by the pair it carries; pairs not named get 200.
  void answerByPair(std::map<std::string, Reply> byPair) {
    // The map is captured by value because the server keeps the handler after this call has
    // returned.
    srv_.on("POST", kSnapshots, [byPair](const Request& r) {
      for (const auto& [base, reply] : byPair)
        if (r.body.find(R"({"page":")" + base + R"("})") != std::string::npos) return reply;
      return Reply{.status = 201, .body = " {\"id\":1}\n"};
    });
  }
  // Names the uploaded pairs in the order the server got them, a repeated upload included. It
  // reads the name out of the form's body, so it only works for documents written by pair().
  std::vector<std::string> sentPairs() {
    std::vector<std::string> out;
    for (const auto& r : srv_.requests("POST", kSnapshots)) {
      // 9 is the length of the text searched for, which puts `at` on the first letter of the name.
      // For a document whose page is "b", the next quote is one character further and the result
      // is "b".
      const auto at = r.body.find(R"({"page":")") + 9;
      out.push_back(r.body.substr(at, r.body.find('"', at) - at));
    }
    return out;
  }
  Uploader& up() { return server_.upload; }
};

TEST_F(UploadTest, EmptyOutboxSendsAndLogsNothing) {
  // With a key in the store the flush has no reason to ask for one, so the request count below can
  // be zero over all paths and not just for uploads.
  ASSERT_TRUE(store_.Set("qdk_stored"));
  EXPECT_EQ(up().flushOutbox(), FlushResult{});
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(srv_.requests().size(), 0u);
}

// Server off: the flush gets no answer, the status shows the connection as unreachable and
// the pages as waiting; server back: the next flush sends them, the connection is fine again and
// the recent pages show them accepted, with the time of the last one.
TEST_F(UploadTest, NoAnswerShowsInTheStatusUntilTheServerAnswersAgain) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  answerByPair({});
  const std::string upURL = config_.baseURL;
  {
    // The server lives only to the end of this block. Its address was real but nobody listens
    // there any more, so the upload fails without any HTTP answer.
    testing::LoopbackServer gone;
    // The uploader holds the config by reference and builds the URL anew for each upload, so
    // changing the field redirects the uploader that already exists.
    config_.baseURL = gone.url();
  }
  pair("a");
  pair("b");
  // The document names have to equal the pair names, extension included, since the flush reports
  // an accepted pair to the status under that name.
  status_.recordPage(SentPage{.document = "a.json", .page = 1, .pages = 2, .rows = 3});
  status_.recordPage(SentPage{.document = "b.json", .page = 2, .pages = 2, .rows = 4});
  // Only "a" is tried. A failed request ends the pass at index 0, so remaining is 0 kept plus 2 -
  // 0 not finished.
  EXPECT_EQ(up().flushOutbox(), (FlushResult{.remaining = 2}));
  companionStatus s = status_.currentStatus();
  EXPECT_TRUE(s.Unreachable);
  EXPECT_EQ(up().outboxPages(), 2);
  EXPECT_EQ(s.Sent.at(0).state, PageState::waiting);
  EXPECT_EQ(s.LastUpload, "");
  // The log keeps libcurl's whole text; the status only says that no answer came.
  EXPECT_NE(logText().find("업로드 실패 a.json: "), std::string::npos);

  config_.baseURL = upURL;
  EXPECT_EQ(up().flushOutbox(), (FlushResult{.sent = 2}));
  s = status_.currentStatus();
  EXPECT_FALSE(s.Unreachable);
  EXPECT_EQ(up().outboxPages(), 0);
  EXPECT_EQ(s.Sent.at(0).state, PageState::accepted);
  EXPECT_EQ(s.Sent.at(1).state, PageState::accepted);
  EXPECT_FALSE(s.LastUpload.empty());
}

// Sends a, b and c with a special answer for b alone. Whether c is still offered shows if the
// answer ended the pass or only concerned b.
TEST_F(UploadTest, AnswersDecideEachPair) {
  struct {
    const char* name;
    Reply b;  // the answer to the middle pair
    // In the order sent, rejected, remaining. A kept b gives {2, 0, 1} because c still goes out;
    // an answer that ends the pass at b gives {1, 0, 2}, with b and c both counted as remaining.
    FlushResult want;
    std::vector<std::string> sent;  // pairs offered to the server, in order
    std::vector<std::string> left;  // pairs still waiting afterwards
    std::string line;               // the log line about b
  } cases[] = {
      {"accepted", {.status = 200, .body = "ok"}, {3, 0, 0}, {"a", "b", "c"}, {}, "업로드 b.json: 200 ok"},
      {"server error kept",
       {.status = 500},
       {2, 0, 1},
       {"a", "b", "c"},
       {"b"},
       "업로드 실패 b.json: HTTP 500 (다음에 다시 시도)"},
      {"429 without a limit reason is kept",
       {.status = 429, .body = R"({"error":"slow_down","retry_after":60})"},
       {2, 0, 1},
       {"a", "b", "c"},
       {"b"},
       "업로드 실패 b.json: HTTP 429 (다음에 다시 시도)"},
      {"daily limit pauses",
       {.status = 429, .body = R"({"error":"daily_limit","message":"오늘 한도 도달","retry_after":3600})"},
       {1, 0, 2},
       {"a", "b"},
       {"b", "c"},
       "업로드 멈춤: 오늘 한도 도달 (HTTP 429) — outbox 는 그대로 두고 1h0m0s 뒤 다시 보냅니다"},
      {"disabled pauses two minutes",
       {.status = 503, .body = R"({"error":"disabled"})"},
       {1, 0, 2},
       {"a", "b"},
       {"b", "c"},
       "업로드 멈춤: disabled (HTTP 503) — outbox 는 그대로 두고 2m0s 뒤 다시 보냅니다"},
      {"pause shown to the nearest minute",
       {.status = 429, .body = R"({"error":"ip_quota","retry_after":150})"},
       {1, 0, 2},
       {"a", "b"},
       {"b", "c"},
       "업로드 멈춤: ip_quota (HTTP 429) — outbox 는 그대로 두고 3m0s 뒤 다시 보냅니다"},
      {"malformed moves aside",
       {.status = 422, .body = R"({"error":"schema"})"},
       {2, 1, 0},
       {"a", "b", "c"},
       {},
       R"(업로드 거절 b.json: 형식 오류 — outbox/rejected 로 옮김 ({"error":"schema"}))"},
      {"forbidden stops",
       {.status = 403, .body = R"({"message":"차단"})"},
       {1, 0, 2},
       {"a", "b"},
       {"b", "c"},
       "업로드 중단: 업로드 차단됨: 차단 — outbox 는 그대로 두었습니다"},
  };
  // Counted through the fixture's hook. A refused, kept or pausing answer to b must not raise it.
  int answers = 0;  // the server answered: a key issued, a page accepted
  onServerAnswered_ = [&] { ++answers; };
  for (const auto& c : cases) {
    answers = 0;
    // Written out of order on purpose: the offered list below is compared in sequence, so this
    // also proves that the pass goes by name.
    for (const char* base : {"c", "a", "b"}) pair(base);
    // Each case needs its own store and Server. The empty store forces a new key, which is the 1
    // in the expected answer count, and a pause started by one case would otherwise still hold in
    // the next, as the clock stands still.
    MemoryStore store;
    std::FILE* out = std::tmpfile();
    Logger log(clock_, out);
    Server server(config_, clock_, log, status_, store);
    // The server remembers the uploads of earlier cases, so this many are cut from the front
    // before comparing.
    const auto before = srv_.requests("POST", kSnapshots).size();
    answerByPair({{"b", c.b}});

    EXPECT_EQ(server.upload.flushOutbox(), c.want) << c.name;
    EXPECT_EQ(answers, 1 + c.want.sent) << c.name << ": the key, then each accepted page";
    auto offered = sentPairs();
    offered.erase(offered.begin(), offered.begin() + static_cast<long>(before));
    EXPECT_EQ(offered, c.sent) << c.name;
    std::vector<std::string> left;
    for (const char* base : {"a", "b", "c"})
      if (has(base)) left.push_back(base);
    EXPECT_EQ(left, c.left) << c.name;
    std::string text = testing::readStream(out);
    EXPECT_NE(text.find(c.line), std::string::npos) << c.name << "\n" << text;
    // The device keys in this file begin with "qdk_"; none may show up in the log, whatever the
    // server answered.
    EXPECT_EQ(text.find("qdk_"), std::string::npos) << c.name;
    std::fclose(out);
    // Removes kept pairs and the "rejected" folder alike, so the next case starts from its own
    // three pairs.
    fs::remove_all(outbox());
    fs::create_directories(outbox());
  }
}

TEST_F(UploadTest, MalformedPairsKeepTheServersAnswer) {
  pair("b");
  // The body is deliberately not JSON: it has to reach b.error.json byte for byte, without being
  // parsed or rewritten.
  answerByPair({{"b", {.status = 422, .body = "not json at all"}}});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{0, 1, 0})) << logText();
  const fs::path rejected = outbox() / "rejected";
  EXPECT_EQ(readFile(rejected / "b.json", 1 << 20).value_or(""), R"({"page":"b"})");
  EXPECT_EQ(readFile(rejected / "b.png", 1 << 20).value_or(""), "PNG b");
  EXPECT_EQ(readFile(rejected / "b.error.json", 1 << 20).value_or(""), "not json at all");
  // Set aside pairs are not offered again.
  EXPECT_EQ(up().flushOutbox(), FlushResult{});
  EXPECT_EQ(srv_.count("POST", kSnapshots), 1);
}

TEST_F(UploadTest, APauseHoldsUntilItEndsOrANewKeyComes) {
  for (const char* base : {"a", "b"}) pair(base);
  srv_.script("POST", kSnapshots, {{.status = 429, .body = R"({"error":"daily_limit","retry_after":3600})"}});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{0, 0, 2}));
  // The answer carries no "message", so the reason shown falls back to the error code.
  EXPECT_EQ(status_.lastProblem(), "업로드 멈춤: daily_limit");

  // Overwrites the problem text, so that finding the pause's text again below proves that a flush
  // held back by the pause reports it anew.
  status_.recordProblem("something else");
  // One second short of the 3600 s pause, still held back.
  clock_.advance(3599s);
  EXPECT_EQ(up().flushOutbox(), (FlushResult{0, 0, 2}));
  EXPECT_EQ(srv_.count("POST", kSnapshots), 1);  // the server is not asked during the pause
  EXPECT_EQ(status_.lastProblem(), "업로드 멈춤: daily_limit");

  // Now exactly at the end. The pause covers only the time before its deadline, so this flush
  // already sends.
  clock_.advance(1s);
  srv_.script("POST", kSnapshots, {{.status = 201}});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{2, 0, 0}));
  EXPECT_EQ(status_.lastProblem(), "") << "an accepted upload ends the pause's text";

  // A newly issued key ends a pause at once.
  pair("c");
  srv_.script("POST", kSnapshots,
              {{.status = 503, .body = R"({"error":"snapshot_capacity","retry_after":600})"}});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{0, 0, 1}));
  // With the stored key gone, deviceKey() has to get a new one. The clock is not moved, so only
  // the new key can have ended the 600 s pause.
  ASSERT_TRUE(store_.Delete());
  ASSERT_TRUE(server_.keys.deviceKey());
  srv_.script("POST", kSnapshots, {{.status = 201}});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{1, 0, 0}));
}

// The pause is measured on the monotonic clock; the time shown for its end is a wall time: the
// start of the wall clock plus what is left of the pause, also after the wall clock was moved.
TEST_F(UploadTest, ThePauseEndIsAWallTime) {
  pair("a");
  EXPECT_EQ(up().resumesAt(), std::nullopt);
  srv_.script("POST", kSnapshots, {{.status = 429, .body = R"({"error":"ip_quota","retry_after":180})"}});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{0, 0, 1}));
  // 180 s is above the 120 s minimum and is taken as it is.
  EXPECT_EQ(up().resumesAt(), std::optional(testing::kTestStart + 180s));

  clock_.advance(60s);
  // The wall clock has moved by 60 s and 120 s are left, which adds up to the same end.
  EXPECT_EQ(up().resumesAt(), std::optional(testing::kTestStart + 180s));
  // The user sets the wall clock an hour ahead: two minutes are still left.
  clock_.set(clock_.now() + 1h);
  // The wall clock reads start + 60 s + 1 h with 120 s still left, so the shown end moves by the
  // hour while the pause itself gets no shorter.
  EXPECT_EQ(up().resumesAt(), std::optional(testing::kTestStart + 1h + 180s));
  clock_.advance(120s);
  EXPECT_EQ(up().resumesAt(), std::nullopt);
}

TEST_F(UploadTest, TheFormAndItsRetryWithANewKey) {
  pair("a");
  srv_.script("POST", kKeys,
              {{.status = 201, .body = R"({"key":"qdk_first","key_id":1})"},
               {.status = 201, .body = R"({"key":"qdk_second","key_id":2})"}});
  // The 401 makes the authorized call get a second key and send again within the same upload, so
  // the flush counts one sent pair although the server saw two requests.
  srv_.script("POST", kSnapshots, {{.status = 401}, {.status = 201, .body = "{}"}});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{1, 0, 0}));

  auto sent = srv_.requests("POST", kSnapshots);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer qdk_first");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer qdk_second");
  // The form is built once, before the first attempt. Were it rebuilt in the retry, a file changed
  // in between could slip in.
  EXPECT_EQ(sent[0].parts, sent[1].parts);  // the same form again
  EXPECT_TRUE(sent[1].header("Content-Type").starts_with("multipart/form-data; boundary="));
  using Part = testing::LoopbackServer::Part;
  EXPECT_EQ(sent[1].parts, (std::vector<Part>{
                               {"snapshot", "snapshot.json", "application/octet-stream", R"({"page":"a"})"},
                               {"image", "page.png", "application/octet-stream", "PNG a"},
                           }));
  // sendPair sets only the Content-Type; this header and Authorization are added further down the
  // call.
  EXPECT_EQ(sent[1].header("Accept"), "application/json");
}

TEST_F(UploadTest, APairMissingAFileIsSetAsideAndTheRestGoOn) {
  // The Korean name takes the path and text conversions through non-ASCII characters in the file
  // name, the log and the upload.
  for (const char* base : {"a", "b", "c", "스샷"}) pair(base);
  // "a" comes first by name, so if it ended the pass instead of being set aside, nothing would
  // ever be sent.
  fs::remove(outbox() / "a.png");
  answerByPair({});
  EXPECT_EQ(up().flushOutbox(), (FlushResult{3, 1, 0})) << logText();
  const fs::path rejected = outbox() / "rejected";
  EXPECT_TRUE(fs::exists(rejected / "a.json"));
  EXPECT_EQ(readFile(rejected / "a.error.json", 1 << 20).value_or(""),
            R"({"error":"missing_file","file":"a.png"})");
  // "a" is missing here because its read fails before any request is made.
  EXPECT_EQ(sentPairs(), (std::vector<std::string>{"b", "c", "스샷"}));
  EXPECT_NE(logText().find("업로드 스샷.json: 201"), std::string::npos) << logText();
  EXPECT_NE(logText().find("업로드 거절 a.json: a.png 없음 — outbox/rejected 로 옮김"), std::string::npos);
}

TEST_F(UploadTest, AnEntryThatCanNeverBeReadIsSetAsideAndTheRestGoOn) {
  for (const char* base : {"a", "c", "d"}) pair(base);
  // The document itself cannot be read, so the note names b.json. For "c" the document reads well,
  // and the blame falls on the image.
  fs::create_directory(outbox() / "b.json");  // a folder with a document's name
  ASSERT_TRUE(writeFileAtomic(outbox() / "b.png", "PNG b"));
  // One byte over the limit, the smallest size that is refused.
  fs::resize_file(outbox() / "c.png", kMaxOutboxFileBytes + 1);  // sparse: nothing is written
  answerByPair({});
  // The two bad entries lie between "a" and "d", so "d" is sent only if neither of them stops the
  // pass.
  EXPECT_EQ(up().flushOutbox(), (FlushResult{2, 2, 0})) << logText();
  EXPECT_EQ(sentPairs(), (std::vector<std::string>{"a", "d"}));
  const fs::path rejected = outbox() / "rejected";
  EXPECT_TRUE(fs::is_directory(rejected / "b.json"));
  EXPECT_TRUE(fs::exists(rejected / "c.png"));
  EXPECT_EQ(readFile(rejected / "b.error.json", 1 << 20).value_or(""),
            R"({"error":"unreadable_file","file":"b.json"})");
  EXPECT_EQ(readFile(rejected / "c.error.json", 1 << 20).value_or(""),
            R"({"error":"unreadable_file","file":"c.png"})");
  EXPECT_NE(logText().find(
                "업로드 거절 b.json: b.json 을 읽을 수 없음 (일반 파일이 아님) — outbox/rejected 로 옮김"),
            std::string::npos)
      << logText();
  EXPECT_NE(logText().find("업로드 거절 c.json: c.png 을 읽을 수 없음 (너무 큼) — outbox/rejected 로 옮김"),
            std::string::npos);
}

TEST_F(UploadTest, OnlyWhatWasSentIsDeletedAndLoneOldImagesGo) {
  pair("a");
  // While the old bytes of "a" are on their way, the pipeline writes the pair anew.
  srv_.on("POST", kSnapshots, [this](const Request&) {
    // Runs while the flush waits for its answer, after the old bytes were read. The flush then
    // hands those old bytes to accept(), which leaves files that no longer match.
    EXPECT_TRUE(writeFileAtomic(outbox() / "a.png", "PNG a, new"));
    EXPECT_TRUE(writeFileAtomic(outbox() / "a.json", R"({"page":"a","new":1})"));
    return Reply{.status = 201};
  });
  // Images without a document: one left by a kill between the two deletes a while ago, one
  // whose document is being written now.
  ASSERT_TRUE(writeFileAtomic(outbox() / "old.png", "PNG old"));
  // Two minutes is past the age at which an image without a document is deleted; "young.png" has
  // just been written and is under it.
  fs::last_write_time(outbox() / "old.png", fs::file_time_type::clock::now() - 2min);
  ASSERT_TRUE(writeFileAtomic(outbox() / "young.png", "PNG young"));
  // The old version counts as sent. The rewritten pair is not in remaining, since the pass counts
  // only what it listed at its start; a later flush picks it up.
  EXPECT_EQ(up().flushOutbox(), (FlushResult{1, 0, 0}));
  EXPECT_EQ(readFile(outbox() / "a.json", 100).value_or(""), R"({"page":"a","new":1})");
  EXPECT_EQ(readFile(outbox() / "a.png", 100).value_or(""), "PNG a, new");
  EXPECT_FALSE(fs::exists(outbox() / "old.png"));
  EXPECT_TRUE(fs::exists(outbox() / "young.png"));
}

// A kill while a refused pair is moved into "rejected" leaves one of its files behind; the next
// flush finishes the move and never deletes the image. The image moves first now; the other
// state is what earlier versions, which moved the document first, left.
TEST_F(UploadTest, APairCutOffWhileBeingSetAsideIsFinishedNotLost) {
  const fs::path rejected = outbox() / "rejected";
  struct {
    const char* name;
    // Each file's text begins with the folder it starts in, so the check after the flush can tell
    // which of two images with the same name survived.
    std::vector<std::string> inOutbox, inRejected;  // files before the flush
    // The outbox sets include "rejected" because the folder itself is an entry of the outbox.
    std::set<std::string> outboxAfter, rejectedAfter;
    // Only the first case counts as rejected: its document is still listed as a pair. In the other
    // two no document is left in the outbox, so the image is dealt with before the listing, if at
    // all, and nothing is counted or logged.
    FlushResult want;
    std::string line;  // a line the flush logs, or empty
  } cases[] = {
      {"image moved, document not yet",
       {"X.json"},
       {"X.png"},
       {"rejected"},
       {"X.json", "X.png", "X.error.json"},
       {0, 1, 0},
       "업로드 거절 X.json: outbox/rejected 로 옮기다 멈춘 쌍 — 마저 옮김"},
      {"document moved first by an earlier version",
       {"X.png"},
       {"X.json"},
       {"rejected"},
       {"X.json", "X.png"},
       {0, 0, 0},
       ""},
      {"document moved first, an image of that name is there already",
       {"X.png"},
       {"X.json", "X.png"},
       {"rejected", "X.png"},
       {"X.json", "X.png"},
       {0, 0, 0},
       ""},
  };
  ASSERT_TRUE(store_.Set("qdk_stored"));
  for (const auto& c : cases) {
    fs::remove_all(outbox());
    fs::create_directories(rejected);
    for (const auto& f : c.inOutbox) ASSERT_TRUE(writeFileAtomic(outbox() / f, "outbox " + f));
    for (const auto& f : c.inRejected) ASSERT_TRUE(writeFileAtomic(rejected / f, "rejected " + f));
    // Long enough ago for the stray rule to look at the image.
    for (const auto& f : c.inOutbox)
      fs::last_write_time(outbox() / f, fs::file_time_type::clock::now() - 2min);
    // The log grows over the cases, so only lines after this point belong to this one. They are
    // compared as a whole, which also catches an unexpected extra line.
    const std::size_t loggedBefore = lines().size();

    EXPECT_EQ(up().flushOutbox(), c.want) << c.name;
    std::set<std::string> outboxAfter, rejectedAfter;
    for (const auto& e : fs::directory_iterator(outbox())) outboxAfter.insert(pathText(e.path().filename()));
    for (const auto& e : fs::directory_iterator(rejected))
      rejectedAfter.insert(pathText(e.path().filename()));
    EXPECT_EQ(outboxAfter, c.outboxAfter) << c.name;
    EXPECT_EQ(rejectedAfter, c.rejectedAfter) << c.name;
    // The image is the one the pair had, wherever it was.
    const bool imageWasInOutbox = c.inOutbox.front() == "X.png" && c.inRejected.size() == 1;
    // In the second case the image arrives from the outbox. In the first it was already set aside,
    // and in the third the one already there must not be overwritten.
    EXPECT_EQ(readFile(rejected / "X.png", 100).value_or(""),
              imageWasInOutbox ? "outbox X.png" : "rejected X.png")
        << c.name;
    const auto logged = lines();
    const std::vector<std::string> newLines(logged.begin() + static_cast<long>(loggedBefore), logged.end());
    EXPECT_EQ(newLines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.name;
  }
  // Finishing a cut move is a matter of files only; no case may offer the pair to the server
  // again.
  EXPECT_EQ(srv_.count("POST", kSnapshots), 0);
}

TEST_F(UploadTest, AStopEndsTheFlushBetweenPairsAndKeepsTheRest) {
  for (const char* base : {"a", "b", "c"}) pair(base);
  ASSERT_TRUE(store_.Set("qdk_stored"));
  std::stop_source quit;
  // A separate uploader whose stop token the test controls, built on the fixture server's key, API
  // and pause objects. The local name hides up().
  Uploader up(config_, clock_, log_, status_, server_.keys, server_.api, server_.http, server_.pause,
              quit.get_token());
  srv_.on("POST", kSnapshots, [&](const Request&) {
    quit.request_stop();  // the program quits while the first pair is on its way
    return Reply{.status = 201};
  });
  // The stop is looked at only before a pair begins, so the answer for "a" is still handled and
  // its files are deleted. The pass then ends at index 1, leaving 3 - 1 = 2.
  EXPECT_EQ(up.flushOutbox(), (FlushResult{1, 0, 2}));
  EXPECT_FALSE(has("a"));
  EXPECT_TRUE(has("b"));
  EXPECT_TRUE(has("c"));
  EXPECT_EQ(srv_.count("POST", kSnapshots), 1);
}

TEST_F(UploadTest, WithoutAKeyNothingIsListedOrSent) {
  pair("a");
  srv_.script("POST", kKeys, {{.status = 500}});
  // All zeros although "a" is waiting: without a key the flush returns before it looks at the
  // outbox, so remaining says nothing here.
  EXPECT_EQ(up().flushOutbox(), FlushResult{});  // the back-off starts
  EXPECT_EQ(up().flushOutbox(), FlushResult{});  // and holds
  EXPECT_EQ(srv_.count("POST", kKeys), 1);
  EXPECT_EQ(srv_.count("POST", kSnapshots), 0);
  EXPECT_TRUE(has("a"));
}

TEST_F(UploadTest, ConcurrentFlushesSendEachPairOnce) {
  for (const char* base : {"a", "b", "c"}) pair(base);
  ASSERT_TRUE(store_.Set("qdk_stored"));
  // The delay keeps the first flush busy long enough for the others to reach the lock.
  srv_.script("POST", kSnapshots, {{.status = 201, .delay = 50ms}});
  std::vector<FlushResult> results(3);
  {
    // The threads are joined when this block ends, so the results are read only after every flush
    // is done. Each thread writes its own element and needs no lock for it.
    std::vector<std::jthread> tasks;
    for (int i = 0; i < 3; ++i) tasks.emplace_back([&, i] { results[i] = up().flushOutbox(); });
  }
  int sent = 0;
  for (const auto& r : results) sent += r.sent;
  EXPECT_EQ(sent, 3);
  // Three flushes of three pairs would make nine uploads if each had listed the outbox before
  // waiting for the lock.
  EXPECT_EQ(srv_.count("POST", kSnapshots), 3);
}

TEST_F(UploadTest, LoopFlushesEveryTwoMinutesUntilStopped) {
  pair("a");
  ASSERT_TRUE(store_.Set("qdk_stored"));
  std::vector<TimePoint> at;
  // The test's own thread is blocked in the request while the handler runs on another, so both
  // take this lock for `at`.
  std::mutex mu;
  srv_.on("POST", kSnapshots, [&](const Request&) {
    std::lock_guard lock(mu);
    at.push_back(clock_.now());
    // An error keeps the pair waiting, so each round has something to send and leaves one pair,
    // which is what makes the loop refresh the tooltip.
    return Reply{.status = 500};
  });
  std::stop_source stop;
  std::atomic<int> tooltips{0};
  status_.setTooltipSink([&](const std::string&) {
    // The tooltip is refreshed after a flush has finished, so the stop falls between rounds and
    // the third upload is complete.
    if (++tooltips == 3) stop.request_stop();
  });
  up().uploadLoop(stop.get_token());
  std::lock_guard lock(mu);
  ASSERT_EQ(at.size(), 3u);
  // The loop sleeps before its first flush, so nothing is sent at the start itself. The rounds
  // fall at 120, 240 and 360 s.
  EXPECT_EQ(at[0], testing::kTestStart + 120s);
  EXPECT_EQ(at[2], testing::kTestStart + 360s);
}

TEST(UploadForm, ExactBytes) {
  // The image holds a zero byte, so both strings are given their length: 5 for the image, 260 for
  // the form. Without it they would end at that byte, and the test would miss a form that cuts
  // binary data short.
  EXPECT_EQ(uploadForm("XyZ", "{}", std::string("\x89PNG\0", 5)),
            std::string("--XyZ\r\n"
                        "Content-Disposition: form-data; name=\"snapshot\"; filename=\"snapshot.json\"\r\n"
                        "Content-Type: application/octet-stream\r\n\r\n"
                        "{}\r\n"
                        "--XyZ\r\n"
                        "Content-Disposition: form-data; name=\"image\"; filename=\"page.png\"\r\n"
                        "Content-Type: application/octet-stream\r\n\r\n"
                        "\x89PNG\0\r\n"
                        "--XyZ--\r\n",
                        260));
}

// The pause is raised to at least 120 s, which covers a short value (30), a negative one (-5) and
// a missing one. Rows that do not stop fail on one condition each: a code that is no limit reason,
// another status, or a body that gives no code.
TEST(UploadStop, OnlyLimitReasonsOn429Or503Stop) {
  struct {
    int status;
    std::string body;
    bool stop;
    std::string reason;
    int seconds;
  } cases[] = {
      {429, R"({"error":"daily_limit","retry_after":3600})", true, "daily_limit", 3600},
      {429, R"({"error":"ip_quota","message":"IP 한도","retry_after":30})", true, "IP 한도", 120},
      {503, R"({"error":"disabled"})", true, "disabled", 120},
      {503, R"({"error":"snapshot_capacity","retry_after":-5})", true, "snapshot_capacity", 120},
      {429, R"({"error":"slow_down","retry_after":600})", false, "", 0},
      {500, R"({"error":"daily_limit"})", false, "", 0},
      {429, "daily_limit", false, "", 0},
      {503, "", false, "", 0},
  };
  for (const auto& c : cases) {
    UploadStop s = uploadStop(c.status, c.body);
    EXPECT_EQ(s.stop, c.stop) << c.body;
    EXPECT_EQ(s.reason, c.reason) << c.body;
    // For answers that do not stop, the pause stays 0 rather than the minimum, because the
    // function returns before it looks at the time.
    EXPECT_EQ(s.pause, std::chrono::seconds(c.seconds)) << c.body;
  }
}

TEST_F(UploadTest, DescribeUploadFollowsTheKey) {
  const std::string url = srv_.url();
  EXPECT_EQ(up().describeUpload(), "업로드 대기 (기기 키 발급 전) · " + url);
  ASSERT_TRUE(server_.keys.deviceKey());
  EXPECT_EQ(up().describeUpload(), "업로드 → " + url + "/api/lfg-snapshots");
  // The block is looked at before the key, so its text wins over the one for a key that was issued
  // just above.
  server_.keys.markBlocked("x");
  EXPECT_EQ(up().describeUpload(), "업로드 차단됨 · " + url);
}

}  // namespace
}  // namespace qc
