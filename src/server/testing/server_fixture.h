#pragma once
// For the server tests: one program's worth of server client (settings, fake clock, log to a
// temporary file, status, in-memory key store) talking to a loopback server.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "server/server.h"
#include "server/testing/loopback_server.h"
#include "server/testing/memory_store.h"
#include "status/status.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace qc::testing {

// 2026-03-14 12:00:00 UTC
inline constexpr TimePoint kTestStart{std::chrono::seconds(1773489600)};

inline const char* kKeyAnswer = R"({"key":"qdk_first","key_id":7})";

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() : out_(std::tmpfile()), log_(clock_, out_) {
    config_.baseURL = srv_.url();
    config_.outputDir = pathText(dir_.path());
  }
  ~ServerFixture() override { std::fclose(out_); }

  // The log so far, each line without its time stamp.
  std::vector<std::string> lines() { return logLines(out_); }
  std::string logText() { return readStream(out_); }

  TempDir dir_;
  LoopbackServer srv_;
  Config config_;
  FakeClock clock_{kTestStart};
  std::FILE* out_;
  Logger log_;
  // Told when the server answers (a key issued, a page accepted); set by the tests that count it.
  std::function<void()> onServerAnswered_;
  WatchedFolder folder_;
  Status status_{folder_, clock_, {.serverAnswered = [this] {
                   if (onServerAnswered_) onServerAnswered_();
                 }}};
  MemoryStore store_;
  Server server_{config_, clock_, log_, status_, store_};
};

}  // namespace qc::testing
