#include "ui/linux/common/relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace qc {
namespace {

std::vector<std::string> kinds(const std::vector<RelayLine>& lines) {
  std::vector<std::string> out;
  for (const RelayLine& l : lines) out.push_back(l.kind + "|" + l.payload);
  return out;
}

TEST(RelayReader, CutsLinesAcrossReadsAndDropsWhatIsNotALine) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;  // kind|payload
  };
  const std::string tooLong(kRelayLineLimit + 1, 'x');
  const Case cases[] = {
      {"whole lines", {"show\nanswer {\"id\":1}\n"}, {"show|", "answer|{\"id\":1}"}},
      {"a line split over reads", {"ans", "wer [1,", "2]\nsh", "ow\n"}, {"answer|[1,2]", "show|"}},
      {"a line not yet ended", {"show\nclo"}, {"show|"}},
      {"an empty line or one without a word", {"\n show\nshown\n"}, {"shown|"}},
      // Too long in one read, or grown too long over several: dropped to its end, the next kept.
      {"a line too long", {tooLong + "\nshow\n"}, {"show|"}},
      {"a line grown too long", {"message ", tooLong, "more", "\nclosed\n"}, {"closed|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayReader reader;
    std::vector<RelayLine> all;
    for (const std::string& r : c.reads)
      for (RelayLine& l : reader.feed(r)) all.push_back(std::move(l));
    EXPECT_EQ(kinds(all), c.lines);
  }
}

TEST(RelayMessage, APageMessageCrossesAsOneLineAndComesBackTheSame) {
  RelayReader reader;
  for (const std::string message : {std::string(R"({"id":7,"method":"companionState","params":[]})"),
                                    std::string("두 줄\n\"따옴표\" \\ 끝"), std::string()}) {
    const std::vector<RelayLine> lines = reader.feed(relayLine("message", relayMessage(message)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, "message");
    EXPECT_EQ(readRelayMessage(lines[0].payload), message);
  }
  // The longest page message still fits a line; what is no JSON string, or too long, is no message.
  const std::string longest(kBridgeMessageLimit, '\x01');
  EXPECT_LE(relayLine("message", relayMessage(longest)).size(), kRelayLineLimit);
  EXPECT_EQ(readRelayMessage("{\"id\":1}"), std::nullopt);
  EXPECT_EQ(readRelayMessage("\"unended"), std::nullopt);
  EXPECT_EQ(readRelayMessage(relayMessage(longest + "x")), std::nullopt);
}

// Both ends send through sendRelayLine: the tray's end of the socket does not block, the window
// process's end does. A line larger than the socket's buffer crosses whole either way, and a
// socket whose other end is gone takes nothing.
TEST(RelaySend, ALineLargerThanTheSocketsBufferCrossesWholeAndAClosedEndTakesNothing) {
  for (const bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "not blocking");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    if (!blocking) ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    // Each control character is written as a six-character escape: the longest line there is.
    const std::string message(kBridgeMessageLimit, '\x01');
    const std::string line = relayLine("message", relayMessage(message));
    std::vector<RelayLine> got;
    std::thread reader([&] {
      RelayReader lines;
      while (got.empty() && readRelayLines(pair[1], lines, [&](const RelayLine& l) { got.push_back(l); })) {
      }
    });
    EXPECT_TRUE(sendRelayLine(pair[0], line));
    reader.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "message");
    EXPECT_EQ(readRelayMessage(got[0].payload), message);

    ::close(pair[1]);
    EXPECT_FALSE(sendRelayLine(pair[0], relayLine("show")));
    ::close(pair[0]);
  }
}

}  // namespace
}  // namespace qc
