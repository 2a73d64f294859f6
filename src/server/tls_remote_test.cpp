// The whole road over HTTPS against a server that the test run starts outside this process: the
// Windows build has no TLS server of its own, so scripts/windows-road starts the development
// server of the Linux build with a certificate for "localhost" signed by a CA made for the run,
// and names it here:
//
//   QC_TLS_URL        "https://localhost:<port>"
//   QC_TLS_CA         the CA's certificate (PEM file)
//   QC_TLS_OTHER_CA   a CA that did not sign the server's certificate (PEM file)
//
// Without them the tests are skipped. The client trusts only the CA it is given (the tests'
// seam): key, OCR job with the storage transfer, snapshot upload; another CA or a host name the
// certificate does not carry is refused, and nothing is lost.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "base/sha256.h"
#include "decode/png.h"
#include "document/outbox.h"
#include "server/errors.h"
#include "server/testing/memory_store.h"
#include "server/testing/server_fixture.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class RemoteTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = env("QC_TLS_URL"), ca_ = env("QC_TLS_CA"), otherCa_ = env("QC_TLS_OTHER_CA");
    if (url_.empty() || ca_.empty() || otherCa_.empty())
      GTEST_SKIP() << "QC_TLS_URL, QC_TLS_CA and QC_TLS_OTHER_CA are not set: no HTTPS server to reach "
                      "(scripts/windows-road starts one)";
    ASSERT_TRUE(url_.starts_with("https://localhost:")) << url_;
  }

  static HttpClients trusting(const std::string& caFile) {
    HttpClients c;
    c.trustOnly(caFile);
    return c;
  }

  // An outbox pair that the server accepts: a blank panel and a page document without listings.
  static void writePair(const fs::path& box, const std::string& name, const std::string& png) {
    ASSERT_TRUE(makeDirs(box));
    const std::string doc =
        R"({"schema":"quillmaren.lfg-snapshot/1","image":{"sha256":")" + sha256(png) + R"("},"listings":[]})";
    ASSERT_TRUE(writeFileAtomic(box / (name + ".json"), doc));
    ASSERT_TRUE(writeFileAtomic(box / (name + ".png"), png));
  }

  static std::string blankPanel() {
    Image img(64, 32);
    for (std::int64_t y = 0; y < img.height(); ++y)
      for (std::int64_t x = 0; x < img.width(); ++x) img.set(x, y, 255, 255, 255);
    auto png = encodePNG(img);
    return png ? *png : std::string();
  }

  std::string url_, ca_, otherCa_;
};

TEST_F(RemoteTlsTest, TheWholeRoadOverHttps) {
  testing::TempDir out;
  Config config;
  config.baseURL = url_;
  config.outputDir = pathText(out.path());
  SystemClock clock;
  std::FILE* logFile = std::tmpfile();
  Logger log(clock, logFile);
  WatchedFolder folder;
  Status status(folder, clock);
  MemoryStore store;
  Server server(config, clock, log, status, store, trusting(ca_));

  const std::string png = blankPanel();
  ASSERT_FALSE(png.empty());
  // Key, upload slot, the image put to the https storage URL the server named, completion, poll.
  auto got = server.ocr.recognize(png);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->raw.empty());
  EXPECT_TRUE(store.peek().has_value());

  const fs::path box = out.path() / "outbox";
  writePair(box, "a", png);
  FlushResult sent = server.upload.flushOutbox();
  EXPECT_EQ(sent.sent, 1);
  EXPECT_EQ(sent.remaining, 0);
  EXPECT_FALSE(fs::exists(box / "a.json"));
  std::fclose(logFile);
}

TEST_F(RemoteTlsTest, AnotherCAOrAnotherHostIsRefusedAndNothingIsLost) {
  const std::string port = url_.substr(std::string("https://localhost:").size());
  struct Case {
    const char* name;
    std::string caFile, url;
  } cases[] = {{"a CA that did not sign the certificate", otherCa_, url_},
               {"a name the certificate does not carry", ca_, "https://127.0.0.1:" + port}};
  for (const Case& c : cases) {
    testing::TempDir out;
    Config config;
    config.baseURL = c.url;
    config.outputDir = pathText(out.path());
    SystemClock clock;
    std::FILE* logFile = std::tmpfile();
    Logger log(clock, logFile);
    WatchedFolder folder;
    Status status(folder, clock);
    MemoryStore store;
    ASSERT_TRUE(store.Set("qdk_stored"));
    Server server(config, clock, log, status, store, trusting(c.caFile));

    const fs::path box = out.path() / "outbox";
    writePair(box, "a", blankPanel());
    FlushResult r = server.upload.flushOutbox();
    EXPECT_EQ(r.sent, 0) << c.name;
    EXPECT_EQ(r.remaining, 1) << c.name;
    EXPECT_TRUE(fs::exists(box / "a.json")) << c.name;
    EXPECT_TRUE(fs::exists(box / "a.png")) << c.name;
    EXPECT_EQ(store.peek(), "qdk_stored") << c.name;

    // The transport error says what failed, without the key.
    auto resp = server.http.snapshotClient.send({.method = "GET", .url = c.url + "/x"}, 100);
    ASSERT_FALSE(resp) << c.name;
    EXPECT_TRUE(resp.error().message().ends_with(" (GET \"" + c.url + "/x\")")) << resp.error().message();
    EXPECT_EQ(resp.error().message().find("qdk_stored"), std::string::npos) << resp.error().message();
    std::fclose(logFile);
  }
}

}  // namespace
}  // namespace qc
