#include "base/json_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/text.h"

namespace qc {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when the token follows the JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool wellFormedNumber(std::string_view s, bool* integral) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  *integral = true;
  if (i < s.size() && s[i] == '.') {
    *integral = false;
    ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    *integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return i == s.size();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<char32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int h = hexValue(s[i]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(h);
  }
  return v;
}

// Walks the content of a string token (between its quotes): decodes it into `out` when one is
// given, stopping once `maxBytes` are out, else only checks it. Gives what is wrong, or null.
const char* decodeString(std::string_view raw, std::string* out, std::size_t maxBytes) {
  for (std::size_t i = 0; i < raw.size() && (out == nullptr || out->size() < maxBytes);) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20) return "control character in a string";
    if (c >= 0x80) {
      Rune r = decodeRune(raw, i);
      if (r.cp == kReplacementChar && r.len == 1) return "invalid UTF-8 in a string";
      if (out) out->append(raw.substr(i, r.len));
      i += r.len;
      continue;
    }
    if (c != '\\') {
      if (out) out->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= raw.size()) return "bad escape in a string";
    char e = raw[i + 1];
    i += 2;
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        auto cp = hex4(raw, i);
        if (!cp) return "bad \\u escape in a string";
        i += 4;
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return "lone surrogate in a string";
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return "lone surrogate in a string";
          auto low = hex4(raw, i + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return "lone surrogate in a string";
          i += 6;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (out) appendUTF8(*out, *cp);
        continue;
      }
      default:
        return "bad escape in a string";
    }
    if (out) out->push_back(plain);
  }
  return nullptr;
}

// What is wrong with the content of a string token, or null when it is a JSON string.
const char* stringProblem(std::string_view raw) {
  // Plain ASCII is by far the most common content: it needs no decoding to be checked.
  std::size_t i = 0;
  while (i < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c >= 0x80 || c == '\\') break;
    ++i;
  }
  return i == raw.size() ? nullptr : decodeString(raw.substr(i), nullptr, SIZE_MAX);
}

struct MemberCollector {
  JsonScanner* scan = nullptr;
  std::initializer_list<std::string_view> names;
  std::vector<JsonMember>* out = nullptr;
  std::size_t depth = 0;
  bool wanted = false;  // the value that starts next at depth 1 is kept
  std::string name;     // its member name
  std::size_t valueBegin = 0;

  bool startContainer(bool object) {
    if (depth == 0 && !object) {
      scan->stop("not a JSON object");
      return false;
    }
    if (depth == 1 && wanted) valueBegin = scan->tokenBegin();
    ++depth;
    return true;
  }
  bool endContainer() {
    if (--depth == 1 && wanted) keep(valueBegin, scan->tokenEnd());
    return true;
  }
  void keep(std::size_t b, std::size_t e) {
    out->push_back(JsonMember{std::move(name), scan->text().substr(b, e - b)});
    wanted = false;
  }
  bool scalar() {
    if (depth == 0) {
      scan->stop("not a JSON object");
      return false;
    }
    if (depth == 1 && wanted) keep(scan->tokenBegin(), scan->tokenEnd());
    return true;
  }
  bool startObject() { return startContainer(true); }
  bool startArray() { return startContainer(false); }
  bool endObject() { return endContainer(); }
  bool endArray() { return endContainer(); }
  bool key(const JsonString& k) {
    if (depth != 1) return true;
    wanted = false;
    if (names.size() != 0 &&
        std::none_of(names.begin(), names.end(), [&](std::string_view n) { return k.equals(n); }))
      return true;
    auto text = k.text();
    if (!text) return true;
    name = std::move(*text);
    wanted = true;
    return true;
  }
  bool string(const JsonString&) { return scalar(); }
  bool number(const JsonNumber&) { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool null() { return scalar(); }
};

// The first token of a raw value, skipping white space.
char firstChar(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && isSpace(raw[i])) ++i;
  return i < raw.size() ? raw[i] : '\0';
}

}  // namespace

Result<std::string> JsonString::text(std::size_t maxBytes) const {
  std::string out;
  out.reserve(std::min(raw.size(), maxBytes));
  if (const char* why = decodeString(raw, &out, maxBytes)) return fail(why);
  return out;
}

bool JsonString::equals(std::string_view s) const {
  if (raw.find('\\') == std::string_view::npos) return raw == s;
  auto t = text();
  return t && *t == s;
}

std::optional<double> JsonNumber::value() const {
  bool integral = false;
  if (!wellFormedNumber(raw, &integral)) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> JsonNumber::integer() const {
  bool integral = false;
  if (!wellFormedNumber(raw, &integral) || !integral) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return v;
}

JsonScanner::Tok JsonScanner::lex() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  begin_ = pos_;
  bad_ = nullptr;
  if (pos_ >= text_.size()) return Tok::End;
  char c = text_[pos_];
  auto one = [&](Tok t) {
    ++pos_;
    return t;
  };
  switch (c) {
    case '{':
      return one(Tok::ObjStart);
    case '}':
      return one(Tok::ObjEnd);
    case '[':
      return one(Tok::ArrStart);
    case ']':
      return one(Tok::ArrEnd);
    case ':':
      return one(Tok::Colon);
    case ',':
      return one(Tok::Comma);
    case '"': {
      // Every string is checked here, also one that no handler decodes: what is not JSON
      // (a bad escape, a lone surrogate, a control character, bytes that are not UTF-8) fails
      // the read wherever it stands.
      std::size_t end = text_.size();
      for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
        if (text_[i] == '\\') {
          ++i;
        } else if (text_[i] == '"') {
          end = i;
          break;
        }
      }
      if (end == text_.size()) {
        pos_ = text_.size();
        bad_ = "unterminated string";
        return Tok::Bad;
      }
      if (const char* why = stringProblem(text_.substr(pos_ + 1, end - pos_ - 1))) {
        bad_ = why;
        return Tok::Bad;
      }
      pos_ = end + 1;
      return Tok::String;
    }
    default:
      break;
  }
  auto word = [&](std::string_view w, Tok t) {
    if (text_.substr(pos_, w.size()) != w) return Tok::Bad;
    pos_ += w.size();
    return t;
  };
  if (c == 't') return word("true", Tok::True);
  if (c == 'f') return word("false", Tok::False);
  if (c == 'n') return word("null", Tok::Null);
  if (isDigit(c) || c == '-') {
    std::size_t end = pos_;
    while (end < text_.size() && isNumberChar(text_[end])) ++end;
    bool integral = false;
    if (!wellFormedNumber(text_.substr(pos_, end - pos_), &integral)) {
      bad_ = "malformed number";
      return Tok::Bad;
    }
    pos_ = end;
    return Tok::Number;
  }
  return Tok::Bad;
}

Error JsonScanner::error(std::string_view what) const {
  return Error(fmt::format("JSON: {} at byte {}", what, begin_));
}

Result<std::vector<JsonMember>> jsonMembers(std::string_view text, std::size_t maxDepth,
                                            std::initializer_list<std::string_view> names) {
  std::vector<JsonMember> out;
  JsonScanner scan(text, maxDepth);
  MemberCollector c{.scan = &scan, .names = names, .out = &out};
  if (auto ok = scan.run(c); !ok) return fail(ok.error());
  return out;
}

std::optional<std::string_view> lastMember(const std::vector<JsonMember>& members, std::string_view name) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->name == name) return it->raw;
  }
  return std::nullopt;
}

std::optional<std::string> jsonStringOf(std::string_view raw, std::size_t maxBytes) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  auto t = JsonString{raw.substr(1, raw.size() - 2)}.text(maxBytes);
  if (!t) return std::nullopt;
  return std::move(*t);
}

std::optional<std::int64_t> jsonIntegerOf(std::string_view raw) { return JsonNumber{raw}.integer(); }
std::optional<double> jsonNumberOf(std::string_view raw) { return JsonNumber{raw}.value(); }
bool jsonIsNull(std::string_view raw) { return raw == "null"; }
bool jsonIsObject(std::string_view raw) { return firstChar(raw) == '{'; }
bool jsonIsArray(std::string_view raw) { return firstChar(raw) == '['; }

}  // namespace qc
