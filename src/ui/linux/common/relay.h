#pragma once
// The lines between the tray process and its window process (see tray/window_process.h), over a
// socket pair: one message a line, every line bounded. Part of the program itself, so both ends
// (the desktop module in the tray process, the window module in the window process) use this one
// copy. On no particular thread.
//
//   tray → window   "show"                 bring the window to the front
//                   "answer <json>"        the bridge's answer to one of the page's calls
//   window → tray   "shown"                the window is on the screen with its page
//                   "message <json text>"  one message of the page, as a JSON string
//                   "closed"               the user closed the window (the process ends)

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/bridge.h"
#include "ui/run_ui.h"

namespace qc {

// The longest line either side sends or takes: a bridge message written as a JSON string
// (which may grow a character to six) and its word. Longer lines are dropped whole.
inline constexpr std::size_t kRelayLineLimit = kBridgeMessageLimit * 6 + 64;

// The window process (started with kWindowProcessArgument) finds its socket on this descriptor.
inline constexpr int kWindowProcessFd = 3;

struct RelayLine {
  std::string kind;     // "show", "answer", "message", …
  std::string payload;  // what follows the first space, or empty
};

// "kind payload\n" (or "kind\n" without a payload). A payload is one line: a line break in it
// would end the line early, so callers pass JSON, whose text has none.
std::string relayLine(std::string_view kind, std::string_view payload = {});

// A page message as the window sends it: the text as a JSON string, which holds no line break.
std::string relayMessage(std::string_view pageMessage);
// The page message back from that payload; nothing when it is not a JSON string or too long.
std::optional<std::string> readRelayMessage(std::string_view payload);

// Cuts the bytes read from the socket into lines. A line longer than kRelayLineLimit is dropped
// up to its end, and a line that does not start with a word is dropped; neither stops the lines
// after it.
class RelayReader {
 public:
  // Takes the bytes read and gives the complete lines among them, in order.
  std::vector<RelayLine> feed(std::string_view bytes);

 private:
  std::string partial_;
  bool skipping_ = false;  // inside a line that is too long, until its end
};

// One read of the socket `fd` (called when it is readable; a loop's watch calls again while more
// is there): each complete line goes to `take`. False once the other end has closed the socket
// or it failed; true while it stays open.
bool readRelayLines(int fd, RelayReader& reader, const std::function<void(const RelayLine&)>& take);

// How long a full socket may stay full before a line is given up: the other end has stopped
// reading.
inline constexpr int kRelaySendWaitMs = 1000;

// Writes the whole line (relayLine) to the socket `fd`, blocking or not: while the socket is full
// it waits for room, at most kRelaySendWaitMs each time. False when the other end does not take
// it (gone, or not reading).
bool sendRelayLine(int fd, std::string_view line);

}  // namespace qc
