// The devserver's API as the companion meets it: keys, the OCR job protocol, snapshot checks,
// faults and bad requests, over real HTTP on a free loopback port. OCR here is a stand-in that
// answers a fixed document; ocr_test.cpp reads real panels.

#include "devserver.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "base/sha256.h"
#include "decode/png.h"
#include "jobs.h"
#include "snapshots.h"
#include "testing/temp_dir.h"

namespace qc::devserver {
namespace {

using nlohmann::json;

// Serialises as {"responses":[{"fullTextAnnotation":{"text":"파티"}}]}. Tests compare a job's
// "result" with this whole value, so it has to come back from the server unchanged; the Korean
// text makes that comparison cover UTF-8 as well.
const json kFixedResult = {{"responses", json::array({{{"fullTextAnnotation", {{"text", "파티"}}}}})}};

// Reads nothing from the picture: an input that passes pngSize gives the same document, so job
// tests depend on the protocol and not on recognition quality.
class FixedEngine final : public OcrEngine {
 public:
  Result<json> read(std::string_view png) override {
    // The errNotPng sentinel matters more than the message text. OcrFaultsFailOrHoldJobs uploads
    // 64 'x' bytes and expects the polled job to report "not_png" through this branch.
    if (!pngSize(png)) return fail(Error("not a PNG", &errNotPng));
    return kFixedResult;
  }
};

// A 16 by 8 image of one colour, which keeps uploads far below the 1 MiB body limit set in
// startServer.
std::string smallPng() {
  Image img(16, 8);
  for (std::int64_t y = 0; y < img.height(); ++y)
    for (std::int64_t x = 0; x < img.width(); ++x) img.set(x, y, 39, 39, 42);
  return *encodePNG(img);
}

// The digest is taken from the bytes passed in, so a caller chooses which check a snapshot trips.
// Pairing the page with a different image gives a digest mismatch, while pageFor("GIF89a") sent
// with "GIF89a" has a matching digest and can only be refused for the image itself.
std::string pageFor(const std::string& png, std::string_view schema = kSnapshotSchema) {
  return json{{"schema", schema},
              {"client", {{"companion", "0.11.4"}}},
              {"image", {{"file", "a.png"}, {"sha256", sha256(png)}}},
              {"listings", json::array()}}
      .dump();
}

// Gives a test its own temporary data folder, running server and HTTP client. The helpers below
// speak the API as a client would, and startServer can be called again mid-test to imitate a
// restart on the same data.
class Server : public ::testing::Test {
 protected:
  // A fatal assertion inside startServer makes gtest skip the test body, so tests do not run
  // against a null server_.
  void SetUp() override { startServer(); }

  void startServer(Faults faults = {}) {
    // The old server must be gone before the new one opens the same data folder; its destructor
    // stops serving and joins the OCR workers. Assigning only at the end would leave two servers
    // on one folder for a while.
    server_.reset();
    Options o;
    o.port = 0;
    o.dataDir = dir_ / "data";
    o.workers = 1;
    o.faults = faults;
    // 1 << 20 is 1048576 bytes. The 413 cases rely on it: an announced size of 99999999999 and a
    // body of 2 << 20 bytes both exceed it.
    o.maxBody = 1 << 20;
    // An empty factory would select Tesseract. The explicit return type lets the unique_ptr to
    // FixedEngine convert to the Result the factory has to return.
    o.engine = []() -> Result<std::unique_ptr<OcrEngine>> { return std::make_unique<FixedEngine>(); };
    auto s = DevServer::start(o);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    // Port 0 lets a restarted server land on another port, so the client is rebuilt from the port
    // actually bound.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  // Returns an empty string when there is no answer or no "key" field. The EXPECT records the
  // failure without stopping the caller.
  std::string issueKey() {
    auto r = client_->Post("/api/companion/keys", R"({"companion":"0.11.4"})", "application/json");
    EXPECT_TRUE(r && r->status == 201);
    return r ? json::parse(r->body).value("key", "") : "";
  }

  httplib::Headers auth(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

  httplib::Result post(const std::string& key, const std::string& path, const std::string& body = "") {
    return client_->Post(path.c_str(), auth(key), body, "application/json");
  }

  // An upload slot, the image put to the URL it names: the job's id.
  std::string uploadedJob(const std::string& key, const std::string& png) {
    // The announced size has to equal the length sent later, because storage refuses a body one
    // byte longer or shorter with 400.
    auto r = post(key, "/api/companion/ocr/uploads",
                  json{{"content_type", "image/png"}, {"size", png.size()}}.dump());
    EXPECT_TRUE(r && r->status == 201);
    if (!r || r->status != 201) return "";
    json slot = json::parse(r->body);
    std::string url = slot["upload"]["url"];
    EXPECT_TRUE(url.starts_with(server_->baseUrl() + "/")) << url;
    // The storage request carries no bearer key, only the headers named in the slot and the
    // signature in the URL, so it shows that the slot alone is enough to upload.
    httplib::Client storage("127.0.0.1", server_->port());
    httplib::Headers headers;
    for (const auto& [k, v] : slot["upload"]["headers"].items()) headers.emplace(k, v.get<std::string>());
    std::string pathAndQuery = url.substr(server_->baseUrl().size());
    auto put = storage.Put(pathAndQuery.c_str(), headers, png, headers.find("Content-Type")->second.c_str());
    EXPECT_TRUE(put && put->status == 200);
    return slot["id"];
  }

  // Polls until the job leaves the running states, at most about 10 s.
  json pollUntilSettled(const std::string& key, const std::string& id) {
    json st;
    for (int i = 0; i < 1000; ++i) {
      auto r = client_->Get(("/api/companion/ocr/" + id).c_str(), auth(key));
      // An HTTP failure ends polling at once with {"http": status}, 0 meaning no answer. That
      // object has no "status", so a caller's comparison fails instead of waiting out the loop.
      if (!r || r->status != 200) return json{{"http", r ? r->status : 0}};
      st = json::parse(r->body);
      if (st["status"] == "done" || st["status"] == "failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After 1000 rounds of 10 ms this is the last unsettled state, so a stuck job shows up as
    // "queued" or "running" in the caller's failed expectation.
    return st;
  }

  json state() { return json::parse(client_->Get("/control/state")->body); }
  void setFaults(const json& j) {
    auto r = client_->Post("/control/faults", j.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  }

  httplib::Result uploadSnapshot(const std::string& key, const std::string& doc, const std::string& png) {
    httplib::MultipartFormDataItems items = {{"snapshot", doc, "snapshot.json", "application/octet-stream"},
                                             {"image", png, "page.png", "application/octet-stream"}};
    return client_->Post("/api/lfg-snapshots", auth(key), items);
  }

  static void expectErrorBody(const httplib::Result& r, int status, const std::string& code = "") {
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, status) << r->body;
    // With exceptions switched off, a body that is not JSON parses to a discarded value. The
    // is_object check then fails and prints the body instead of the test dying on a throw.
    json body = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r->body;
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << r->body;
    EXPECT_TRUE(body["message"].is_string()) << r->body;
    if (!code.empty()) {
      EXPECT_EQ(body["error"], code) << r->body;
    }
  }

  // Members are destroyed in reverse order: the client, then the server, then the folder. Keep
  // dir_ first so the server has stopped before its data folder goes away.
  testing::TempDir dir_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(Server, KeysAreIssuedWithThePrefixAndSurviveARestart) {
  auto r = client_->Post("/api/companion/keys", R"({"companion":"0.11.4"})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201);
  json issued = json::parse(r->body);
  std::string key = issued["key"];
  EXPECT_TRUE(key.starts_with("qdk_")) << key;
  EXPECT_GT(key.size(), 20u);
  EXPECT_TRUE(issued["key_id"].is_number_integer());
  EXPECT_NE(issueKey(), key);

  startServer();  // same data folder
  // An unknown job separates the two refusals: 404 means the key was recognised after the restart,
  // whereas a lost key would give 401.
  auto poll = client_->Get("/api/companion/ocr/nosuchjob", auth(key));
  expectErrorBody(poll, 404);  // known key, unknown job
  expectErrorBody(client_->Get("/api/companion/ocr/nosuchjob", auth("qdk_unknown")), 401);
  expectErrorBody(client_->Get("/api/companion/ocr/nosuchjob"), 401);
  expectErrorBody(client_->Post("/api/companion/keys", "{}", "application/json"), 400);
  expectErrorBody(client_->Post("/api/companion/keys", "not json", "application/json"), 400);
}

TEST_F(Server, OcrJobGoesFromUploadToResult) {
  std::string key = issueKey(), png = smallPng();
  auto slot = post(key, "/api/companion/ocr/uploads",
                   json{{"content_type", "image/png"}, {"size", png.size()}}.dump());
  ASSERT_TRUE(slot && slot->status == 201);
  std::string early = json::parse(slot->body)["id"];
  // Not uploaded yet: completion is refused, the poll shows it waiting.
  expectErrorBody(post(key, "/api/companion/ocr/uploads/" + early + "/complete"), 404);
  EXPECT_EQ(json::parse(client_->Get(("/api/companion/ocr/" + early).c_str(), auth(key))->body)["status"],
            "awaiting_upload");

  std::string id = uploadedJob(key, png);
  ASSERT_FALSE(id.empty());
  auto done = post(key, "/api/companion/ocr/uploads/" + id + "/complete");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 202);
  json st = pollUntilSettled(key, id);
  EXPECT_EQ(st["status"], "done");
  EXPECT_EQ(st["result"], kFixedResult);
  // Completing again (the companion does so for a job it remembers) is accepted and keeps the result.
  EXPECT_EQ(post(key, "/api/companion/ocr/uploads/" + id + "/complete")->status, 202);
  EXPECT_EQ(pollUntilSettled(key, id)["result"], kFixedResult);

  // Another device does not see the job.
  std::string other = issueKey();
  // A foreign job answers 404, the same as one that does not exist, so the reply does not reveal
  // that the id is in use.
  expectErrorBody(client_->Get(("/api/companion/ocr/" + id).c_str(), auth(other)), 404);
  expectErrorBody(post(other, "/api/companion/ocr/uploads/" + id + "/complete"), 404);
  expectErrorBody(post(key, "/api/companion/ocr/uploads/nosuchjob/complete"), 404);
  // Exactly one: the job that was never uploaded does not count, and completing the finished job
  // again does not count it twice.
  EXPECT_EQ(state()["counts"]["ocr_done"], 1);
}

TEST_F(Server, StorageChecksSignatureTypeAndSize) {
  std::string key = issueKey(), png = smallPng();
  auto slot = json::parse(post(key, "/api/companion/ocr/uploads",
                               json{{"content_type", "image/png"}, {"size", png.size()}}.dump())
                              ->body);
  std::string path = std::string(slot["upload"]["url"]).substr(server_->baseUrl().size());
  std::string unsigned_ = path.substr(0, path.find('?'));
  struct Case {
    std::string path, body, type;
    int status;
  } cases[] = {
      {unsigned_ + "?sig=wrong", png, "image/png", 403},
      {path, png + "x", "image/png", 400},
      {path, png.substr(1), "image/png", 400},
      {path, png, "application/octet-stream", 400},
      {"/storage/ocr/nosuchjob?sig=x", png, "image/png", 404},
      {path, png, "image/png", 200},
      {path, png, "image/png", 409},
  };
  // The cases share one slot and their order matters. The refused attempts must leave it open for
  // the valid upload that gets 200, and only after that does the same request become a 409.
  for (const auto& c : cases) {
    auto r = client_->Put(c.path.c_str(), c.body, c.type.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.type << " " << c.body.size();
  }
}

TEST_F(Server, BadUploadSlotRequestsAreRefused) {
  std::string key = issueKey();
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"({"content_type":"image/jpeg","size":100})", 400},
      {R"({"size":100})", 400},
      {R"({"content_type":"image/png","size":0})", 400},
      {R"({"content_type":"image/png","size":"100"})", 400},
      {R"({"content_type":"image/png","size":-5})", 400},
      {R"({"content_type":"image/png","size":99999999999})", 413},
      {"[1,2]", 400},
      {"", 400},
  };
  for (const auto& c : cases) expectErrorBody(post(key, "/api/companion/ocr/uploads", c.body), c.status);
  EXPECT_EQ(state()["counts"]["ocr_jobs"], 0);

  // Open jobs are bounded: uploads are held in memory until recognised.
  const std::string ok = R"({"content_type":"image/png","size":100})";
  // Slots count as open before any bytes arrive. The zero job count checked above means exactly
  // kMaxOpenJobs requests fit and the next one is refused.
  for (size_t i = 0; i < kMaxOpenJobs; ++i)
    ASSERT_EQ(post(key, "/api/companion/ocr/uploads", ok)->status, 201);
  auto busy = post(key, "/api/companion/ocr/uploads", ok);
  expectErrorBody(busy, 429, "busy");
  EXPECT_GT(json::parse(busy->body)["retry_after"], 0);
}

TEST_F(Server, AcceptedSnapshotsAreStoredAndBadOnesRefused) {
  std::string key = issueKey(), png = smallPng();
  auto r = uploadSnapshot(key, pageFor(png), png);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201) << r->body;
  std::string name = json::parse(r->body)["id"];
  auto stored = dir_ / "data" / "snapshots";
  EXPECT_TRUE(std::filesystem::exists(stored / (name + ".json")));
  EXPECT_TRUE(std::filesystem::exists(stored / (name + ".png")));
  EXPECT_EQ(uploadSnapshot(key, pageFor(png), png)->status, 200);  // the same pair again

  std::string other = smallPng() + "trailing";  // still a PNG by its header, but another digest
  struct Case {
    const char* what;
    std::string doc, image;
  } cases[] = {
      {"wrong schema", pageFor(png, "quillmaren.lfg-snapshot/2"), png},
      {"digest of another image", pageFor(png), other},
      {"not a PNG", pageFor("GIF89a"), "GIF89a"},
      {"document not JSON", "{", png},
      {"no listings", json{{"schema", kSnapshotSchema}, {"image", {{"sha256", sha256(png)}}}}.dump(), png},
      {"empty image", pageFor(""), ""},
      {"truncated PNG", pageFor(png.substr(0, png.size() / 2)), png.substr(0, png.size() / 2)},
  };
  // Where the image is the faulty part, its digest still matches the page. The half PNG therefore
  // shows that an intact header and a correct digest are not enough.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectErrorBody(uploadSnapshot(key, c.doc, c.image), 422, "invalid_snapshot");
  }
  // A form without the image part, and a body that is no form at all.
  httplib::MultipartFormDataItems onlyDoc = {
      {"snapshot", pageFor(png), "snapshot.json", "application/octet-stream"}};
  expectErrorBody(client_->Post("/api/lfg-snapshots", auth(key), onlyDoc), 422);
  expectErrorBody(post(key, "/api/lfg-snapshots", pageFor(png)), 422);
  expectErrorBody(uploadSnapshot("qdk_nobody", pageFor(png), png), 401);

  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(stored)) files += e.is_regular_file();
  // One .json and one .png: the repeated pair added no files and the refused uploads left none
  // behind. The accepted counter below still reads 2, since it includes the repeat.
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(state()["counts"]["uploads_accepted"], 2);
}

TEST_F(Server, UploadFaultsAnswerLikeTheRealService) {
  std::string key = issueKey(), png = smallPng();
  setFaults({{"daily_limit_after", 1}, {"retry_after", 1800}});
  EXPECT_EQ(uploadSnapshot(key, pageFor(png), png)->status, 201);
  // The same pair would normally get 200, so the limit applies to repeats too: with
  // daily_limit_after at 1, the second upload is refused.
  auto limited = uploadSnapshot(key, pageFor(png), png);
  expectErrorBody(limited, 429, "daily_limit");
  EXPECT_EQ(json::parse(limited->body)["retry_after"], 1800);

  // Null lifts the limit, so the 503 that follows comes from "disabled" alone.
  setFaults({{"daily_limit_after", nullptr}, {"disabled", true}});
  expectErrorBody(uploadSnapshot(key, pageFor(png), png), 503, "disabled");

  client_->Post("/control/reset", "", "application/json");
  setFaults({{"reject_next", 1}});
  expectErrorBody(uploadSnapshot(key, pageFor(png), png), 422);
  // 200 and not 201, because the pair was stored by the first upload of this test; it also shows
  // that reject_next was spent on the single refusal before it.
  EXPECT_EQ(uploadSnapshot(key, pageFor(png), png)->status, 200);
}

TEST_F(Server, KeyFaultsRevokeOnceAndBlockForGood) {
  std::string key = issueKey();
  setFaults({{"revoke_next", 1}});
  expectErrorBody(client_->Get("/api/companion/ocr/x", auth(key)), 401);
  expectErrorBody(client_->Get("/api/companion/ocr/x", auth(key)), 401);  // the key is gone
  std::string fresh = issueKey();
  EXPECT_EQ(client_->Get("/api/companion/ocr/x", auth(fresh))->status, 404);  // the fault was used up

  setFaults({{"block", true}});
  // This request has to happen while the fault is in force, since it is what ties the block to
  // this key. After the reset, and again after a restart with default faults, the 403 can only
  // come from the key's stored state.
  expectErrorBody(client_->Get("/api/companion/ocr/x", auth(fresh)), 403);
  expectErrorBody(client_->Post("/api/companion/keys", R"({"companion":"0.11.4"})", "application/json"), 403);
  client_->Post("/control/reset", "", "application/json");
  expectErrorBody(client_->Get("/api/companion/ocr/x", auth(fresh)), 403);  // blocked keys stay blocked
  startServer();
  expectErrorBody(client_->Get("/api/companion/ocr/x", auth(fresh)), 403);
}

TEST_F(Server, OcrFaultsFailOrHoldJobs) {
  std::string key = issueKey(), png = smallPng();
  setFaults({{"ocr_fail", "vision_rejected"}, {"ocr_fail_count", 1}});
  std::string failed = uploadedJob(key, png);
  post(key, "/api/companion/ocr/uploads/" + failed + "/complete");
  json st = pollUntilSettled(key, failed);
  EXPECT_EQ(st["status"], "failed");
  EXPECT_EQ(st["error"], "vision_rejected");

  // A non-PNG body that matches its announced size fails as "not_png" (the engine's own answer).
  std::string junk(64, 'x');
  // With ocr_fail_count at 1 the injected failure is already spent, so this job reaches the engine
  // and reports a different error.
  std::string bad = uploadedJob(key, junk);
  post(key, "/api/companion/ocr/uploads/" + bad + "/complete");
  EXPECT_EQ(pollUntilSettled(key, bad)["error"], "not_png");

  setFaults({{"ocr_slow", true}});
  std::string slow = uploadedJob(key, png);
  post(key, "/api/companion/ocr/uploads/" + slow + "/complete");
  // Twenty polls 5 ms apart watch the job for at least 100 ms. Either running state is accepted,
  // because the hold may take effect before or after a worker picks the job up.
  for (int i = 0; i < 20; ++i) {
    auto r = client_->Get(("/api/companion/ocr/" + slow).c_str(), auth(key));
    std::string s = json::parse(r->body)["status"];
    EXPECT_TRUE(s == "queued" || s == "running") << s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  setFaults({{"ocr_slow", false}});
  // Clearing the fault releases the held job without another completion call.
  EXPECT_EQ(pollUntilSettled(key, slow)["status"], "done");
}

TEST_F(Server, DroppedConnectionsAndBadRequestsDoNotHurtTheServer) {
  std::string key = issueKey();
  setFaults({{"drop_next", 1}, {"drop_path", "/api/lfg-snapshots"}});
  EXPECT_EQ(client_->Get("/api/companion/ocr/x", auth(key))->status, 404);  // other paths are not dropped
  auto dropped = uploadSnapshot(key, pageFor(smallPng()), smallPng());
  // A client may see a dropped connection as no answer at all, so only a 201 is ruled out; the
  // drop_next counter falling to 0 confirms the fault was used.
  EXPECT_TRUE(!dropped || dropped->status != 201);
  EXPECT_EQ(state()["faults"]["drop_next"], 0);

  expectErrorBody(client_->Get("/no/such/path"), 404);
  expectErrorBody(client_->Post("/api/companion/keys", std::string(2 << 20, '{'), "application/json"), 413);
  // 100 << 10 is 102400 bytes, well under maxBody, so key requests have a tighter limit of their
  // own. The blanks are not valid JSON either, so 413 instead of 400 shows that size is checked
  // before parsing.
  expectErrorBody(client_->Post("/api/companion/keys", std::string(100 << 10, ' '), "application/json"), 413);
  expectErrorBody(client_->Post("/control/faults", R"({"no_such_fault":1})", "application/json"), 400);
  expectErrorBody(client_->Post("/control/faults", R"({"ocr_slow":"yes"})", "application/json"), 400);
  // A refused change must leave the fault as it was, here still at its default.
  EXPECT_EQ(state()["faults"]["ocr_slow"], false);
  // Still serving.
  EXPECT_FALSE(issueKey().empty());
}

}  // namespace
}  // namespace qc::devserver
