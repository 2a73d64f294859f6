#pragma once
// What the server client fails with, and how callers tell failures apart.
//
// Every failure that means "no usable device key" carries errKeyUnavailable somewhere in its
// cause chain: the pipeline, the watcher, the scan and the flush all test for it with is().

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qc {

// Sentinels, matched by identity; their text is the id's name.
inline constexpr ErrorId errKeyUnavailable{"기기 키를 받지 못했습니다 — 잠시 후 다시 시도합니다"};
inline constexpr ErrorId errKeyInvalid{"기기 키가 더 이상 유효하지 않습니다"};
inline constexpr ErrorId errJobGone{"ocr job gone"};

// Kinds. A keyError or blockedError always has errKeyUnavailable as its cause.
inline constexpr ErrorId keyError{"keyError"};              // no key right now; the key back-off runs
inline constexpr ErrorId blockedError{"blockedError"};      // the server blocked this device
inline constexpr ErrorId permanentError{"permanentError"};  // this image can never be read

// "기기 키를 받지 못했습니다: <reason>", a keyError around errKeyUnavailable.
Error makeKeyError(std::string_view reason);
// "업로드 차단됨: <reason>", or "업로드 차단됨" for an empty reason; a blockedError around
// errKeyUnavailable.
Error makeBlockedError(std::string_view reason);
// "서버 OCR 실패: <code>", a permanentError without a cause.
Error makePermanentError(std::string_view code);

// The error body that non-success answers may carry. Reading never fails: a body that is empty,
// not JSON, not an object, or whose members have other types leaves the fields empty.
struct ocrAPIError {
  std::string error;            // machine-readable code
  std::string message;          // human-readable text, shown unchanged
  std::int64_t retryAfter = 0;  // seconds to wait; 0 when none
};
// The body is read as a stream with a nesting limit (kAnswerDepth): a huge or deeply nested
// body costs no more memory than its own bytes. "error" and "message" are decoded only as far as
// they are ever shown (a few hundred characters).
ocrAPIError readAPIError(std::string_view body);

// How deep an answer of the server may nest before it counts as unreadable. No answer the
// program reads needs more than a few levels.
inline constexpr std::size_t kAnswerDepth = 64;

// The error codes that make the upload pause.
inline constexpr std::array<std::string_view, 4> limitReasons{"daily_limit", "ip_quota", "snapshot_capacity",
                                                              "disabled"};
bool isLimitReason(std::string_view code);

// The standard reason phrase of an HTTP status ("Not Found"); empty for a code without one.
std::string_view reasonPhrase(int status);

// The longest part of the system's own text that a player sees after the Korean one.
inline constexpr std::size_t kSystemTextChars = 80;

// The error as a player reads it (window, tooltip, notice): for a failure the program knows by
// its kind or sentinel, the Korean text first ("서버에 연결할 수 없습니다", "응답 시간이
// 지났습니다", "키 보관함(Secret Service)을 찾을 수 없습니다", …) and the system's own text after
// it in parentheses, cut after kSystemTextChars characters; any other error's own text, which
// the program writes in Korean. The log keeps the whole text.
std::string playerText(const Error& err);

// "<operation>: HTTP <status> <text>", where the text is the body's "message", else its "error"
// (either cut after kOutsideTextChars characters),
// else the status's reason phrase, followed by " (<n>초 뒤 다시 시도)" when "retry_after" is
// positive. No cause.
Error serverError(std::string_view operation, int status, std::string_view body);

}  // namespace qc
