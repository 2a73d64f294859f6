// The whole road over HTTPS against a loopback server whose certificate comes from a test CA made
// here with the openssl command: key, OCR job with the storage transfer, snapshot upload. The
// client trusts only that CA (the tests' seam); a certificate of another CA or for another host
// name is refused, and nothing is lost.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "base/paths.h"
#include "document/outbox.h"
#include "server/errors.h"
#include "server/testing/memory_store.h"
#include "server/testing/server_fixture.h"
#include "testing/fake_clock.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using testing::kKeyAnswer;
using testing::LoopbackServer;

// A CA and a server certificate for "localhost" signed by it, made with the openssl command.
struct TestPki {
  fs::path caCert, serverCert, serverKey;
};

TestPki makePki(const fs::path& dir, const std::string& name) {
  const std::string d = pathText(dir);
  const std::string script = "set -e; cd '" + d + "'; " +
                             "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name +
                             " CA' "
                             "-keyout " +
                             name + "-ca.key -out " + name +
                             "-ca.pem 2>/dev/null; "
                             "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout " +
                             name + ".key -out " + name +
                             ".csr 2>/dev/null; "
                             "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > " +
                             name +
                             ".ext; "
                             "openssl x509 -req -in " +
                             name + ".csr -CA " + name + "-ca.pem -CAkey " + name +
                             "-ca.key "
                             "-CAcreateserial -days 2 -extfile " +
                             name + ".ext -out " + name + ".pem 2>/dev/null";
  const std::string command = "sh -c \"" + script + "\"";
  if (std::system(command.c_str()) != 0) return {};
  return {dir / (name + "-ca.pem"), dir / (name + ".pem"), dir / (name + ".key")};
}

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    pki_ = makePki(dir_->path(), "test");
    other_ = makePki(dir_->path(), "other");
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    ASSERT_FALSE(pki_.caCert.empty()) << "openssl could not make the test certificates";
    ASSERT_FALSE(other_.caCert.empty());
  }

  static LoopbackServer::Tls tls(const TestPki& p) { return {pathText(p.serverCert), pathText(p.serverKey)}; }

  // A client that trusts only the test CA.
  static HttpClients trusting(const TestPki& p) {
    HttpClients c;
    c.trustOnly(pathText(p.caCert));
    return c;
  }

  static testing::TempDir* dir_;
  static TestPki pki_, other_;
};

testing::TempDir* TlsTest::dir_ = nullptr;
TestPki TlsTest::pki_, TlsTest::other_;

constexpr const char* kResult = R"({"responses":[{"fullTextAnnotation":{"pages":[]}}]})";

TEST_F(TlsTest, TheWholeRoadOverHttps) {
  LoopbackServer srv(tls(pki_));
  srv.script("POST", "/api/companion/keys", {{.status = 201, .body = kKeyAnswer}});
  srv.script("POST", "/api/companion/ocr/uploads",
             {{.status = 201,
               .body = R"({"id":"j1","upload":{"method":"PUT","url":")" + srv.url("localhost") +
                       R"(/storage/j1?X-Amz-Signature=abc","headers":null}})"}});
  srv.script("PUT", "/storage/j1", {{.status = 200}});
  srv.script("POST", "/api/companion/ocr/uploads/j1/complete", {{.status = 202}});
  srv.script("GET", "/api/companion/ocr/j1",
             {{.body = std::string(R"({"status":"done","result":)") + kResult + "}"}});
  srv.script("POST", "/api/lfg-snapshots", {{.status = 201, .body = R"({"ok":true})"}});

  testing::TempDir out;
  Config config;
  config.baseURL = srv.url("localhost");
  config.outputDir = pathText(out.path());
  FakeClock clock(testing::kTestStart);
  std::FILE* logFile = std::tmpfile();
  Logger log(clock, logFile);
  WatchedFolder folder;
  Status status(folder, clock);
  MemoryStore store;
  Server server(config, clock, log, status, store, trusting(pki_));

  auto got = server.ocr.recognize("png bytes");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->raw, kResult);
  EXPECT_EQ(store.peek(), "qdk_first");
  EXPECT_EQ(srv.requests("PUT", "/storage/j1").at(0).body, "png bytes");

  const fs::path box = out.path() / "outbox";
  ASSERT_TRUE(makeDirs(box));
  ASSERT_TRUE(writeFileAtomic(box / "a.json", "{}"));
  ASSERT_TRUE(writeFileAtomic(box / "a.png", "png"));
  FlushResult sent = server.upload.flushOutbox();
  EXPECT_EQ(sent.sent, 1);
  EXPECT_FALSE(fs::exists(box / "a.json"));
  std::fclose(logFile);
}

TEST_F(TlsTest, AnotherCAOrAnotherHostIsRefusedAndNothingIsLost) {
  struct Case {
    const char* name;
    const TestPki* served;
    std::string host;
  } cases[] = {{"a certificate of another CA", &other_, "localhost"},
               {"a name the certificate does not carry", &pki_, "127.0.0.1"}};
  for (const Case& c : cases) {
    LoopbackServer srv(tls(*c.served));
    srv.script("POST", "/api/lfg-snapshots", {{.status = 201}});
    testing::TempDir out;
    Config config;
    config.baseURL = srv.url(c.host);
    config.outputDir = pathText(out.path());
    FakeClock clock(testing::kTestStart);
    std::FILE* logFile = std::tmpfile();
    Logger log(clock, logFile);
    WatchedFolder folder;
    Status status(folder, clock);
    MemoryStore store;
    ASSERT_TRUE(store.Set("qdk_stored"));
    Server server(config, clock, log, status, store, trusting(pki_));

    const fs::path box = out.path() / "outbox";
    ASSERT_TRUE(makeDirs(box));
    ASSERT_TRUE(writeFileAtomic(box / "a.json", "{}"));
    ASSERT_TRUE(writeFileAtomic(box / "a.png", "png"));
    FlushResult r = server.upload.flushOutbox();
    EXPECT_EQ(r.sent, 0) << c.name;
    EXPECT_EQ(r.remaining, 1) << c.name;
    EXPECT_TRUE(fs::exists(box / "a.json")) << c.name;
    EXPECT_TRUE(srv.requests().empty()) << c.name;
    EXPECT_EQ(store.peek(), "qdk_stored") << c.name;

    // The transport error says what failed, without the key.
    auto resp = server.http.snapshotClient.send({.method = "GET", .url = config.baseURL + "/x"}, 100);
    ASSERT_FALSE(resp) << c.name;
    EXPECT_TRUE(resp.error().message().ends_with(" (GET \"" + config.baseURL + "/x\")"))
        << resp.error().message();
    std::fclose(logFile);
  }
}

}  // namespace
}  // namespace qc
