#pragma once
// A streaming reader of JSON text for answers and files from outside.
//
// It walks the text once and hands each token to a handler; it builds no tree, so memory follows
// what the handler keeps, not the size of the text. Nesting deeper than a given limit fails the
// read. Every token is checked as it is met, also inside members that no handler reads: a
// malformed number ("01", "1."), a bad escape, a lone surrogate escape, a control character or
// bytes that are not UTF-8 in a string fail the read ("not JSON"). A well-formed number too large
// for a double is JSON; it only fails where a handler asks for its value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qc {

// A string token (a member name or a string value) as it stands between its quotes.
struct JsonString {
  std::string_view raw;

  // The decoded text. Fails on a bad escape, a lone surrogate, a control character or bytes that
  // are not UTF-8. With `maxBytes`, decoding stops once that many bytes are out (on a character
  // boundary), for a text that will be cut anyway: the rest is neither read nor checked.
  Result<std::string> text(std::size_t maxBytes = SIZE_MAX) const;
  // True when the decoded text equals `s` (a text without escapes compares without decoding).
  bool equals(std::string_view s) const;
};

// A number token as written.
struct JsonNumber {
  std::string_view raw;

  // The value, when the token is a JSON number that a double holds finitely.
  std::optional<double> value() const;
  // The value, when the token is an integer within 64 bits.
  std::optional<std::int64_t> integer() const;
};

// What a handler of scanJson offers; each call returns false to end the read (which then fails
// with the handler's own reason, see JsonScanner::stop).
//   bool startObject();  bool endObject();  bool startArray();  bool endArray();
//   bool key(const JsonString&);  bool string(const JsonString&);  bool number(const JsonNumber&);
//   bool boolean(bool);  bool null();
class JsonScanner {
 public:
  JsonScanner(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

  // Reads the whole text (one value, white space around it, a leading byte order mark allowed).
  template <class Handler>
  Result<void> run(Handler& h);

  // Byte offsets of the token just handed to the handler: [begin, end). For endObject and
  // endArray the closing bracket.
  std::size_t tokenBegin() const { return begin_; }
  std::size_t tokenEnd() const { return pos_; }
  std::string_view text() const { return text_; }

  // A handler that returns false sets its reason here first; without one the read fails with
  // "stopped".
  void stop(std::string why) { why_ = std::move(why); }

 private:
  enum class Tok : std::uint8_t {
    ObjStart,
    ObjEnd,
    ArrStart,
    ArrEnd,
    Colon,
    Comma,
    String,
    Number,
    True,
    False,
    Null,
    End,
    Bad
  };
  Tok lex();
  Error error(std::string_view what) const;

  std::string_view text_;
  std::size_t maxDepth_;
  std::size_t pos_ = 0;
  std::size_t begin_ = 0;
  const char* bad_ = nullptr;  // what is wrong with the token lex() gave as Bad, when it can tell
  std::string why_;
};

// One member of an object, by its raw value text.
struct JsonMember {
  std::string name;
  std::string_view raw;  // the value exactly as written
};

// The members of the object `text` whose names are in `names` (all members when `names` is
// empty), in document order; a repeated name is listed each time. Fails when the text is not one
// JSON object or is nested deeper than `maxDepth`. A member name that cannot be decoded is left
// out.
Result<std::vector<JsonMember>> jsonMembers(std::string_view text, std::size_t maxDepth,
                                            std::initializer_list<std::string_view> names = {});

// The raw value of the last member named `name`, if any.
std::optional<std::string_view> lastMember(const std::vector<JsonMember>& members, std::string_view name);

// Readings of one raw value (as from jsonMembers). Each gives nothing when the value is of
// another type or cannot be read.
std::optional<std::string> jsonStringOf(std::string_view raw, std::size_t maxBytes = SIZE_MAX);
std::optional<std::int64_t> jsonIntegerOf(std::string_view raw);
std::optional<double> jsonNumberOf(std::string_view raw);
bool jsonIsNull(std::string_view raw);
bool jsonIsObject(std::string_view raw);
bool jsonIsArray(std::string_view raw);

// ---- implementation of the template ----

template <class Handler>
Result<void> JsonScanner::run(Handler& h) {
  // Containers open now: true for an object. What may come next depends on the last token.
  std::vector<bool> open;
  enum class Want : std::uint8_t {
    Value,
    FirstKey,
    Key,
    Colon,
    CommaOrEnd,
    FirstValue,
    Done
  } want = Want::Value;
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  auto stopped = [&]() { return fail(error(why_.empty() ? std::string("stopped") : why_)); };
  while (true) {
    Tok t = lex();
    if (t == Tok::Bad) return fail(error(bad_ != nullptr ? bad_ : "unexpected character"));
    if (t == Tok::End) {
      if (want == Want::Done) return {};
      return fail(error("unexpected end of input"));
    }
    switch (want) {
      case Want::Done:
        return fail(error("text after the end of the value"));
      case Want::Colon:
        if (t != Tok::Colon) return fail(error("expected ':'"));
        want = Want::Value;
        continue;
      case Want::CommaOrEnd:
        if (t == Tok::Comma) {
          want = open.back() ? Want::Key : Want::Value;
          continue;
        }
        if (t == (open.back() ? Tok::ObjEnd : Tok::ArrEnd)) break;
        return fail(error("expected ',' or the end of the container"));
      case Want::FirstKey:
      case Want::Key:
        if (t == Tok::String) {
          if (!h.key(JsonString{text_.substr(begin_ + 1, pos_ - begin_ - 2)})) return stopped();
          want = Want::Colon;
          continue;
        }
        if (want == Want::FirstKey && t == Tok::ObjEnd) break;
        return fail(error("expected a member name"));
      case Want::FirstValue:
        if (t == Tok::ArrEnd) break;
        [[fallthrough]];
      case Want::Value:
        if (t == Tok::ObjEnd || t == Tok::ArrEnd || t == Tok::Colon || t == Tok::Comma)
          return fail(error("expected a value"));
        break;
    }
    // A value, or the end of a container.
    bool ok = true;
    switch (t) {
      case Tok::ObjStart:
      case Tok::ArrStart:
        if (open.size() >= maxDepth_) return fail(error("nested too deeply"));
        open.push_back(t == Tok::ObjStart);
        ok = t == Tok::ObjStart ? h.startObject() : h.startArray();
        if (!ok) return stopped();
        want = t == Tok::ObjStart ? Want::FirstKey : Want::FirstValue;
        continue;
      case Tok::ObjEnd:
      case Tok::ArrEnd:
        open.pop_back();
        ok = t == Tok::ObjEnd ? h.endObject() : h.endArray();
        break;
      case Tok::String:
        ok = h.string(JsonString{text_.substr(begin_ + 1, pos_ - begin_ - 2)});
        break;
      case Tok::Number:
        ok = h.number(JsonNumber{text_.substr(begin_, pos_ - begin_)});
        break;
      case Tok::True:
      case Tok::False:
        ok = h.boolean(t == Tok::True);
        break;
      case Tok::Null:
        ok = h.null();
        break;
      default:
        break;
    }
    if (!ok) return stopped();
    want = open.empty() ? Want::Done : Want::CommaOrEnd;
  }
}

}  // namespace qc
