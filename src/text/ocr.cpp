#include "text/ocr.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/json_scan.h"
#include "base/text.h"

namespace qc {
namespace {

// The scanner keeps one bit per open level, so even a whole answer of brackets (32 MiB) costs
// 4 MiB: nesting inside ignored members is read through, whatever its depth.
constexpr std::size_t kVisionDepth = std::size_t{1} << 25;

// The values the reader knows. Objects and arrays are containers; the rest are scalar members.
// `Ignore` is any value the reader does not look at (unknown members, responses after the first).
enum class Kind : std::uint8_t {
  Ignore,
  Document,
  Responses,
  Response,
  Annotation,
  Pages,
  Page,
  Blocks,
  Block,
  Paragraphs,
  Paragraph,
  Words,
  Word,
  Symbols,
  Symbol,
  Property,
  DetectedBreak,
  BoundingBox,
  Vertices,
  Vertex,
  Error,
  SymbolText,
  BreakType,
  Confidence,
  X,
  Y,
  Message,
};

enum class Shape : std::uint8_t { Object, Array, String, Number };

struct KindInfo {
  Kind kind;
  Shape shape;
  Kind element;      // for arrays: the kind of their elements
  const char* name;  // how the value is named in a format error
};

// One entry per kind, in the order of the enumeration.
constexpr std::array kKinds{
    KindInfo{Kind::Ignore, Shape::Object, Kind::Ignore, "a value"},
    KindInfo{Kind::Document, Shape::Object, Kind::Ignore, "the document"},
    KindInfo{Kind::Responses, Shape::Array, Kind::Response, "\"responses\""},
    KindInfo{Kind::Response, Shape::Object, Kind::Ignore, "a response"},
    KindInfo{Kind::Annotation, Shape::Object, Kind::Ignore, "\"fullTextAnnotation\""},
    KindInfo{Kind::Pages, Shape::Array, Kind::Page, "\"pages\""},
    KindInfo{Kind::Page, Shape::Object, Kind::Ignore, "a page"},
    KindInfo{Kind::Blocks, Shape::Array, Kind::Block, "\"blocks\""},
    KindInfo{Kind::Block, Shape::Object, Kind::Ignore, "a block"},
    KindInfo{Kind::Paragraphs, Shape::Array, Kind::Paragraph, "\"paragraphs\""},
    KindInfo{Kind::Paragraph, Shape::Object, Kind::Ignore, "a paragraph"},
    KindInfo{Kind::Words, Shape::Array, Kind::Word, "\"words\""},
    KindInfo{Kind::Word, Shape::Object, Kind::Ignore, "a word"},
    KindInfo{Kind::Symbols, Shape::Array, Kind::Symbol, "\"symbols\""},
    KindInfo{Kind::Symbol, Shape::Object, Kind::Ignore, "a symbol"},
    KindInfo{Kind::Property, Shape::Object, Kind::Ignore, "\"property\""},
    KindInfo{Kind::DetectedBreak, Shape::Object, Kind::Ignore, "\"detectedBreak\""},
    KindInfo{Kind::BoundingBox, Shape::Object, Kind::Ignore, "\"boundingBox\""},
    KindInfo{Kind::Vertices, Shape::Array, Kind::Vertex, "\"vertices\""},
    KindInfo{Kind::Vertex, Shape::Object, Kind::Ignore, "a vertex"},
    KindInfo{Kind::Error, Shape::Object, Kind::Ignore, "\"error\""},
    KindInfo{Kind::SymbolText, Shape::String, Kind::Ignore, "\"text\" of a symbol"},
    KindInfo{Kind::BreakType, Shape::String, Kind::Ignore, "\"type\" of a break"},
    KindInfo{Kind::Confidence, Shape::Number, Kind::Ignore, "\"confidence\" of a word"},
    KindInfo{Kind::X, Shape::Number, Kind::Ignore, "\"x\" of a vertex"},
    KindInfo{Kind::Y, Shape::Number, Kind::Ignore, "\"y\" of a vertex"},
    KindInfo{Kind::Message, Shape::String, Kind::Ignore, "\"message\" of an error"},
};

constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  return kKinds.size() == static_cast<std::size_t>(Kind::Message) + 1;
}
static_assert(inEnumOrder(), "kKinds must list every kind in enumeration order");

const KindInfo& infoOf(Kind k) { return kKinds[static_cast<std::size_t>(k)]; }
Shape shapeOf(Kind k) { return infoOf(k).shape; }

// True for the kinds that are elements of an array.
bool isElement(Kind k) {
  return k != Kind::Ignore &&
         std::any_of(kKinds.begin(), kKinds.end(), [k](const KindInfo& i) { return i.element == k; });
}

const char* shapeName(Shape s) {
  switch (s) {
    case Shape::Object:
      return "an object";
    case Shape::Array:
      return "an array";
    case Shape::String:
      return "a string";
    case Shape::Number:
      return "a number";
  }
  return "a value";
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Member {
  Kind parent;
  std::string_view name;
  Kind kind;
};

constexpr std::array kMembers{
    Member{Kind::Document, "responses", Kind::Responses},
    Member{Kind::Response, "fullTextAnnotation", Kind::Annotation},
    Member{Kind::Response, "error", Kind::Error},
    Member{Kind::Error, "message", Kind::Message},
    Member{Kind::Annotation, "pages", Kind::Pages},
    Member{Kind::Page, "blocks", Kind::Blocks},
    Member{Kind::Block, "paragraphs", Kind::Paragraphs},
    Member{Kind::Paragraph, "words", Kind::Words},
    Member{Kind::Word, "symbols", Kind::Symbols},
    Member{Kind::Word, "confidence", Kind::Confidence},
    Member{Kind::Word, "boundingBox", Kind::BoundingBox},
    Member{Kind::Symbol, "text", Kind::SymbolText},
    Member{Kind::Symbol, "property", Kind::Property},
    Member{Kind::Property, "detectedBreak", Kind::DetectedBreak},
    Member{Kind::DetectedBreak, "type", Kind::BreakType},
    Member{Kind::BoundingBox, "vertices", Kind::Vertices},
    Member{Kind::Vertex, "x", Kind::X},
    Member{Kind::Vertex, "y", Kind::Y},
};

Kind memberOf(Kind parent, const JsonString& key) {
  // Member names are plain ASCII: a name with escapes is decoded first (and ignored when it
  // cannot be).
  std::string decoded;
  std::string_view name = key.raw;
  if (name.find('\\') != std::string_view::npos) {
    auto t = key.text();
    if (!t) return Kind::Ignore;
    decoded = std::move(*t);
    name = decoded;
  }
  for (const Member& m : kMembers)
    if (m.parent == parent && equalsFold(m.name, name)) return m.kind;
  return Kind::Ignore;
}

bool isSpaceBreak(std::string_view type) {
  return type == "SPACE" || type == "SURE_SPACE" || type == "EOL_SURE_SPACE" || type == "LINE_BREAK";
}

struct Response {
  std::optional<Annotation> annotation;
  std::optional<std::string> error;  // the "message" of an "error" object that is present
};

// Reads the document as a stream of parser events and keeps only what the reader uses, so that
// memory follows the kept words, not the size of ignored members; inside ignored values the
// depth is only counted. Each word is read into its Word while it is scanned: the text of each
// symbol is appended as it comes, only the break of the symbol read last is remembered, and each
// corner is folded into the box's extremes when it ends; when the word ends it is kept, or
// dropped when it has no text or no corner.
//
// A member that appears twice replaces the earlier one; null resets a member to absent (an array
// element that is null becomes an empty element). The words of a page stand in one list, so a
// "blocks", "paragraphs" or "words" given again cuts that list back to where the replaced
// member's words began.
class Reader {
 public:
  std::optional<Response> takeFirst() { return std::move(first_); }
  const std::string& problem() const { return problem_; }
  bool fail(std::string why) {
    problem_ = std::move(why);
    return false;
  }

  // Event handlers called by the scanner; returning false ends the read.
  bool null() {
    if (skip_ > 0) return true;
    Kind k = next();
    if (k == Kind::Document) return mismatch(k, "null");
    if (isElement(k)) {
      nullElement(k);  // a null element still takes its place
    } else {
      clear(k);
    }
    return true;
  }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number(const JsonNumber& raw) { return numberValue(raw); }
  // Strings and numbers are only decoded where the reader uses them: a broken escape or an
  // absurd number in an ignored member does not fail the document.
  bool string(const JsonString& raw) {
    if (skip_ > 0) return true;
    Kind k = next();
    if (k == Kind::Ignore) return true;
    if (shapeOf(k) != Shape::String) return mismatch(k, "a string");
    auto decoded = raw.text();
    if (!decoded) return fail(fmt::format("{}: {}", infoOf(k).name, decoded.error().message()));
    std::string v = std::move(*decoded);
    switch (k) {
      case Kind::SymbolText:
        word_.text.resize(word_.symbolStart);
        word_.text += v;
        break;
      case Kind::BreakType:
        word_.spaceAfter = isSpaceBreak(v);
        break;
      case Kind::Message:
        *first_->error = std::move(v);
        break;
      default:
        break;
    }
    return true;
  }
  bool startObject() { return start(Shape::Object); }
  bool startArray() { return start(Shape::Array); }
  bool endObject() { return end(); }
  bool endArray() { return end(); }
  bool key(const JsonString& k) {
    if (skip_ == 0) key_ = memberOf(stack_.back(), k);
    return true;
  }

 private:
  // The kind of the value that starts now.
  Kind next() {
    if (stack_.empty()) return Kind::Document;
    Kind top = stack_.back();
    if (top == Kind::Responses) return responses_++ == 0 ? Kind::Response : Kind::Ignore;
    if (shapeOf(top) == Shape::Array) return infoOf(top).element;
    return key_;
  }

  bool mismatch(Kind k, const char* found) {
    return fail(fmt::format("{} must be {}, not {}", infoOf(k).name, shapeName(shapeOf(k)), found));
  }

  bool scalar(const char* found) {
    if (skip_ > 0) return true;
    Kind k = next();
    return k == Kind::Ignore ? true : mismatch(k, found);
  }

  bool numberValue(const JsonNumber& raw) {
    if (skip_ > 0) return true;
    Kind k = next();
    if (k == Kind::Ignore) return true;
    if (shapeOf(k) != Shape::Number) return mismatch(k, "a number");
    auto value = raw.value();
    if (!value)
      return fail(fmt::format("{} must be a finite number, not {}", infoOf(k).name, clipText(raw.raw, 40)));
    const double v = *value;
    switch (k) {
      case Kind::Confidence:
        word_.confidence = v;
        break;
      case Kind::X:
        word_.x = v;
        break;
      case Kind::Y:
        word_.y = v;
        break;
      default:
        break;
    }
    return true;
  }

  bool start(Shape shape) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    Kind k = next();
    if (k == Kind::Ignore) {
      skip_ = 1;
      return true;
    }
    if (shapeOf(k) != shape) return mismatch(k, shapeName(shape));
    open(k);
    stack_.push_back(k);
    return true;
  }

  bool end() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    const Kind k = stack_.back();
    stack_.pop_back();
    if (k == Kind::Vertex) word_.foldCorner();
    if (k == Kind::Word) keepWord();
    return true;
  }

  // A container starts (or a null element stands in for one): its field is made fresh.
  void open(Kind k) {
    switch (k) {
      case Kind::Responses:
        first_.reset();
        responses_ = 0;
        break;
      case Kind::Response:
        first_.emplace();
        break;
      case Kind::Annotation:
        first_->annotation.emplace();
        break;
      case Kind::Error:
        first_->error.emplace();
        break;
      case Kind::Pages:
        annotation().Pages.clear();
        break;
      case Kind::Page:
        annotation().Pages.emplace_back();
        break;
      case Kind::Blocks:
        cutWords(0);
        break;
      case Kind::Block:
        blockStart_ = words().size();
        break;
      case Kind::Paragraphs:
        cutWords(blockStart_);
        break;
      case Kind::Paragraph:
        paragraphStart_ = words().size();
        break;
      case Kind::Words:
        cutWords(paragraphStart_);
        break;
      case Kind::Word:
        word_ = wordBuild{};
        break;
      case Kind::Symbols:
        word_.text.clear();
        word_.symbolStart = 0;
        word_.spaceAfter = false;
        break;
      case Kind::Symbol:
        word_.symbolStart = word_.text.size();
        word_.spaceAfter = false;
        break;
      case Kind::Property:
      case Kind::DetectedBreak:
        word_.spaceAfter = false;
        break;
      case Kind::BoundingBox:
        word_.box = true;
        word_.corners = 0;
        break;
      case Kind::Vertices:
        word_.corners = 0;
        break;
      case Kind::Vertex:
        word_.x.reset();
        word_.y.reset();
        break;
      default:
        break;
    }
  }

  // A member is null: it becomes absent. A null element of an array takes its place as an
  // empty one: a null corner is the origin, a null word has no text and is not kept.
  void clear(Kind k) {
    switch (k) {
      case Kind::Responses:
        first_.reset();
        responses_ = 0;
        break;
      case Kind::Annotation:
        first_->annotation.reset();
        break;
      case Kind::Error:
        first_->error.reset();
        break;
      case Kind::Message:
        first_->error->clear();
        break;
      case Kind::Pages:
        annotation().Pages.clear();
        break;
      case Kind::Blocks:
        cutWords(0);
        break;
      case Kind::Paragraphs:
        cutWords(blockStart_);
        break;
      case Kind::Words:
        cutWords(paragraphStart_);
        break;
      case Kind::Symbols:
        word_.text.clear();
        word_.symbolStart = 0;
        word_.spaceAfter = false;
        break;
      case Kind::Confidence:
        word_.confidence.reset();
        break;
      case Kind::BoundingBox:
        word_.box = false;
        word_.corners = 0;
        break;
      case Kind::Vertices:
        word_.corners = 0;
        break;
      case Kind::SymbolText:
        word_.text.resize(word_.symbolStart);
        break;
      case Kind::Property:
      case Kind::DetectedBreak:
      case Kind::BreakType:
        word_.spaceAfter = false;
        break;
      case Kind::X:
        word_.x.reset();
        break;
      case Kind::Y:
        word_.y.reset();
        break;
      default:
        break;
    }
  }

  // A null element of an array: it opens and, being empty, ends at once.
  void nullElement(Kind k) {
    open(k);
    if (k == Kind::Vertex) word_.foldCorner();
  }

  // The word being read, as far as it has come.
  struct wordBuild {
    std::string text;             // the texts of its symbols so far
    std::size_t symbolStart = 0;  // where the text of the symbol being read starts in `text`
    bool spaceAfter = false;      // the break of the symbol read last is a space
    std::optional<double> confidence;
    bool box = false;         // it has a "boundingBox"
    std::size_t corners = 0;  // corners folded into the extremes below
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    std::optional<double> x, y;  // the corner being read

    void foldCorner() {
      const double cx = x.value_or(0), cy = y.value_or(0);
      if (corners++ == 0) {
        minX = maxX = cx;
        minY = maxY = cy;
        return;
      }
      minX = std::min(minX, cx);
      maxX = std::max(maxX, cx);
      minY = std::min(minY, cy);
      maxY = std::max(maxY, cy);
    }
  };

  // The word has ended: it is kept when it has text and a box with corners.
  void keepWord() {
    if (word_.text.empty() || !word_.box || word_.corners == 0) return;
    Word w;
    w.Text = std::move(word_.text);
    w.SpaceAfter = word_.spaceAfter;
    w.CX = (word_.minX + word_.maxX) / 2;
    w.CY = (word_.minY + word_.maxY) / 2;
    w.Height = word_.maxY - word_.minY;
    w.Confidence = word_.confidence;
    words().push_back(std::move(w));
  }

  // The words of the page being read are cut back to the first `n`.
  void cutWords(std::size_t n) {
    std::vector<Word>& ws = words();
    if (n < ws.size()) ws.erase(ws.begin() + static_cast<std::ptrdiff_t>(n), ws.end());
  }

  // The innermost open record of each level. The stack guarantees that each is open when used.
  Annotation& annotation() { return *first_->annotation; }
  std::vector<Word>& words() { return annotation().Pages.back().Words; }

  std::vector<Kind> stack_;  // open containers the reader uses, outermost first
  std::size_t skip_ = 0;     // nesting depth inside an ignored value; 0 when not in one
  Kind key_ = Kind::Ignore;  // what the last member name announced
  std::size_t responses_ = 0;
  std::optional<Response> first_;
  wordBuild word_;                  // the word being read
  std::size_t blockStart_ = 0;      // where the words of the block being read start
  std::size_t paragraphStart_ = 0;  // where the words of the paragraph being read start
  std::string problem_;
};

}  // namespace

Result<VisionResult> parseVision(std::string bytes) {
  Reader reader;
  JsonScanner scan(bytes, kVisionDepth);
  if (auto ok = scan.run(reader); !ok) {
    std::string why = reader.problem().empty() ? ok.error().message() : reader.problem();
    return fail(Error::wrap("OCR 결과 형식 오류: " + why, Error(why)));
  }
  VisionResult out;
  if (auto first = reader.takeFirst()) {
    if (first->error) return fail("OCR: " + clipText(*first->error));
    if (first->annotation) out.pages = std::move(first->annotation->Pages);
  }
  out.raw = std::move(bytes);
  return out;
}

std::vector<Word> WordsOf(const std::vector<VisionPage>& pages) {
  std::vector<Word> out;
  for (const VisionPage& page : pages) out.insert(out.end(), page.Words.begin(), page.Words.end());
  return out;
}

std::vector<Word> WordsOf(std::vector<VisionPage>&& pages) {
  if (pages.size() == 1) return std::move(pages[0].Words);
  std::size_t n = 0;
  for (const VisionPage& page : pages) n += page.Words.size();
  std::vector<Word> out;
  out.reserve(n);
  for (VisionPage& page : pages) {
    std::move(page.Words.begin(), page.Words.end(), std::back_inserter(out));
    std::vector<Word>().swap(page.Words);
  }
  return out;
}

}  // namespace qc
