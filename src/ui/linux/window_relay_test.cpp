/*
 * Feeds chosen byte pieces to a RelayReader and compares the lines it hands out with what went in,
 * then sends page messages through relayMessage, relayLine, the reader and readRelayMessage and
 * expects them back unchanged. The reader holds an unfinished line between feeds, so the order of
 * the feeds matters.
 */
#include "ui/linux/window_relay.h"

#include <gtest/gtest.h>

#include <string>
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
  // One byte over the limit, so the line is too long by itself, whatever word it starts with.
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
    // A new reader for each case: "clo", left unended by one case, would otherwise run into the
    // first line of the next.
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
    // The second message holds a real line break. Sent unescaped, it would end the line early and
    // this count would fail.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, "message");
    EXPECT_EQ(readRelayMessage(lines[0].payload), message);
  }
  // The longest page message still fits a line; what is no JSON string, or too long, is no message.
  const std::string longest(kBridgeMessageLimit, '\x01');
  EXPECT_LE(relayLine("message", relayMessage(longest)).size(), kRelayLineLimit);
  EXPECT_EQ(readRelayMessage("{\"id\":1}"), std::nullopt);
  EXPECT_EQ(readRelayMessage("\"unended"), std::nullopt);
  // A well-formed JSON string, refused only because its text is one byte over kBridgeMessageLimit.
  EXPECT_EQ(readRelayMessage(relayMessage(longest + "x")), std::nullopt);
}

}  // namespace
}  // namespace qc
