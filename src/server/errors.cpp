/*
 * Builds the server client's failures as Error values and turns them back into text for the
 * player. The three make functions attach a kind, and where the key is at fault a cause, so that
 * callers can branch without reading the message. serverError takes the raw answer body through
 * readAPIError and falls back to reasonPhrase when the body names nothing. playerText works the
 * other way: it looks through a finished error's chain for known sentinels and kinds. The
 * functions share no mutable state and need no call order.
 */
#include "server/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_scan.h"
#include "base/text.h"
#include "server/http.h"
#include "server/key_store.h"

namespace qc {

// The reason lives only in the outer text. The cause answers is() for errKeyUnavailable, while the
// kind keeps this failure apart from a blockedError, which has the same cause.
Error makeKeyError(std::string_view reason) {
  return Error::wrap(fmt::format("기기 키를 받지 못했습니다: {}", reason), Error(errKeyUnavailable),
                     &keyError);
}

Error makeBlockedError(std::string_view reason) {
  // Without a reason the colon is dropped too, so the text never ends in a bare separator.
  std::string text = reason.empty() ? "업로드 차단됨" : fmt::format("업로드 차단됨: {}", reason);
  return Error::wrap(std::move(text), Error(errKeyUnavailable), &blockedError);
}

Error makePermanentError(std::string_view code) {
  return Error(fmt::format("서버 OCR 실패: {}", code), &permanentError);
}

namespace {
// Enough bytes for kOutsideTextChars characters of any script, and a little more.
constexpr std::size_t kTextBytes = 4 * kOutsideTextChars + 16;
}  // namespace

// The order of the tests matters. HttpClient::send puts errConnect, errTimeout or errTLS beneath a
// networkError, so the sentinels must be tried before that kind; tested first, it would give them
// all the general "connection lost" text.
std::string playerText(const Error& err) {
  std::string korean;
  if (is(err, errStoreMissing)) {
    korean = fmt::format("키 보관함({})을 찾을 수 없습니다", keyStoreLabel());
  } else if (isKind(err, keyStoreError)) {
    korean = fmt::format("키 보관함({})을 쓸 수 없습니다", keyStoreLabel());
  } else if (is(err, errConnect)) {
    korean = "서버에 연결할 수 없습니다";
  } else if (is(err, errTimeout)) {
    korean = "응답 시간이 지났습니다";
  } else if (is(err, errTLS)) {
    korean = "서버와 보안 연결(HTTPS)을 맺지 못했습니다";
  } else if (isKind(err, networkError)) {
    korean = "서버와의 연결이 끊겼습니다";
  } else {
    // Errors from makeKeyError and serverError end up here, uncut, since their chains hold none of
    // the sentinels or kinds above.
    return err.message();
  }
  // The system's own text is the end of the chain: libcurl's or the store's message.
  const Error* inner = &err;
  while (inner->cause() != nullptr) inner = inner->cause();
  // For a network failure the innermost message is libcurl's reason alone; the outer one also
  // quotes the method and address, which the player is spared. An error without a cause supplies
  // its own message.
  return korean + " (" + clipText(inner->message(), kSystemTextChars) + ")";
}

ocrAPIError readAPIError(std::string_view body) {
  ocrAPIError out;
  auto members = jsonMembers(body, kAnswerDepth, {"error", "message", "retry_after"});
  if (!members) return out;
  // A member of another type is left empty; the others are still read.
  // The texts are cut where they are shown; what lies past that is not decoded.
  if (auto raw = lastMember(*members, "error")) out.error = jsonStringOf(*raw, kTextBytes).value_or("");
  if (auto raw = lastMember(*members, "message")) out.message = jsonStringOf(*raw, kTextBytes).value_or("");
  // A value that is not an integer reads as 0, the same as an absent one. A negative number is
  // kept, so users must test for more than zero, as serverError does.
  if (auto raw = lastMember(*members, "retry_after")) out.retryAfter = jsonIntegerOf(*raw).value_or(0);
  return out;
}

bool isLimitReason(std::string_view code) {
  // The match is exact and case-sensitive; the empty code left by a body without "error" is no
  // limit.
  return std::ranges::find(limitReasons, code) != limitReasons.end();
}

std::string_view reasonPhrase(int status) {
  static constexpr std::array<std::pair<int, std::string_view>, 63> kPhrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {0, ""},
  }};
  for (const auto& [code, phrase] : kPhrases) {
    // Status 0 meets the closing entry and yields the same empty phrase as an unlisted status.
    if (code == status) return phrase;
  }
  return {};
}

Error serverError(std::string_view operation, int status, std::string_view body) {
  ocrAPIError e = readAPIError(body);
  // For operation "upload", status 429 and body {"error":"daily_limit","retry_after":30}, message
  // is empty, so the result is "upload: HTTP 429 daily_limit (30초 뒤 다시 시도)".
  std::string text = !e.message.empty() ? clipText(e.message)
                     : !e.error.empty() ? clipText(e.error)
                                        : std::string(reasonPhrase(status));
  // Added after the clipping, so a long server message cannot push the waiting time out.
  if (e.retryAfter > 0) text += fmt::format(" ({}초 뒤 다시 시도)", e.retryAfter);
  return Error(fmt::format("{}: HTTP {} {}", operation, status, text));
}

}  // namespace qc
