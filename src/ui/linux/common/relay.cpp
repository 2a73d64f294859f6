/*
 * Turns messages into newline-ended lines, writes them to a stream socket and cuts the bytes read
 * at the other end back into kind and payload. Outgoing text passes through relayMessage,
 * relayLine and sendRelayLine; incoming bytes pass through readRelayLines into a RelayReader, and
 * readRelayMessage decodes a payload. The reader keeps an unfinished line between calls, so each
 * socket needs its own reader, fed in read order.
 */
#include "ui/linux/common/relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace qc {

std::string relayLine(std::string_view kind, std::string_view payload) {
  std::string line(kind);
  if (!payload.empty()) {
    line += ' ';
    line += payload;
  }
  line += '\n';
  return line;
}

std::string relayMessage(std::string_view pageMessage) {
  // Bytes that are not UTF-8 come out as U+FFFD instead of failing.
  return nlohmann::json(std::string(pageMessage))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> readRelayMessage(std::string_view payload) {
  // With exceptions off, text that does not parse gives a discarded value, which fails the string
  // check below just as a number or an object does.
  const nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  if (text.size() > kBridgeMessageLimit) return std::nullopt;
  return text;
}

std::vector<RelayLine> RelayReader::feed(std::string_view bytes) {
  std::vector<RelayLine> lines;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
    if (!skipping_) {
      // Checked before appending, so partial_ never holds more than the limit, however long the
      // incoming line is.
      if (partial_.size() + piece.size() > kRelayLineLimit) {
        partial_.clear();
        skipping_ = true;
      } else {
        partial_ += piece;
      }
    }
    if (nl == std::string_view::npos) break;  // the line goes on in the next read
    if (!skipping_) {
      // Only the first space divides: "answer [1, 2]" gives "answer" and "[1, 2]".
      const std::size_t space = partial_.find(' ');
      RelayLine line{partial_.substr(0, space), space == std::string::npos ? "" : partial_.substr(space + 1)};
      if (!line.kind.empty()) lines.push_back(std::move(line));
    }
    partial_.clear();
    skipping_ = false;
  }
  return lines;
}

bool readRelayLines(int fd, RelayReader& reader, const std::function<void(const RelayLine&)>& take) {
  char buf[16384];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  for (const RelayLine& line : reader.feed(std::string_view(buf, static_cast<std::size_t>(n)))) take(line);
  return true;
}

bool sendRelayLine(int fd, std::string_view line) {
  while (!line.empty() && fd >= 0) {
    // MSG_NOSIGNAL turns a closed other end into an error here; a SIGPIPE would by default end the
    // process.
    const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n > 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, kRelaySendWaitMs) == 1) continue;
    }
    return false;
  }
  return line.empty();
}

}  // namespace qc
