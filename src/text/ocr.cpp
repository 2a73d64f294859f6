#include "text/ocr.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

struct Response {
  std::optional<Annotation> annotation;
  std::optional<std::string> error;  // the "message" of an "error" object that is present
};

// Reads the document as a stream of parser events and keeps only what the reader uses, so that
// memory follows the kept words, not the size of ignored members; inside ignored values the
// depth is only counted.
//
// A member that appears twice replaces the earlier one; null resets a member to absent (an array
// element that is null becomes an empty element).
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
      open(k);  // a null element still takes its place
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
        symbol().Text = std::move(v);
        break;
      case Kind::BreakType:
        symbol().Break = std::move(v);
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
        word().Confidence = v;
        break;
      case Kind::X:
        vertex().X = v;
        break;
      case Kind::Y:
        vertex().Y = v;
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
    stack_.pop_back();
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
        page().Blocks.clear();
        break;
      case Kind::Block:
        page().Blocks.emplace_back();
        break;
      case Kind::Paragraphs:
        block().Paragraphs.clear();
        break;
      case Kind::Paragraph:
        block().Paragraphs.emplace_back();
        break;
      case Kind::Words:
        paragraph().Words.clear();
        break;
      case Kind::Word:
        paragraph().Words.emplace_back();
        break;
      case Kind::Symbols:
        word().Symbols.clear();
        break;
      case Kind::Symbol:
        word().Symbols.emplace_back();
        break;
      case Kind::Property:
      case Kind::DetectedBreak:
        symbol().Break.clear();
        break;
      case Kind::BoundingBox:
        word().BoundingBox.emplace();
        break;
      case Kind::Vertices:
        word().BoundingBox->Vertices.clear();
        break;
      case Kind::Vertex:
        word().BoundingBox->Vertices.emplace_back();
        break;
      default:
        break;
    }
  }

  // A member is null: it becomes absent.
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
        page().Blocks.clear();
        break;
      case Kind::Paragraphs:
        block().Paragraphs.clear();
        break;
      case Kind::Words:
        paragraph().Words.clear();
        break;
      case Kind::Symbols:
        word().Symbols.clear();
        break;
      case Kind::Confidence:
        word().Confidence.reset();
        break;
      case Kind::BoundingBox:
        word().BoundingBox.reset();
        break;
      case Kind::Vertices:
        word().BoundingBox->Vertices.clear();
        break;
      case Kind::SymbolText:
        symbol().Text.clear();
        break;
      case Kind::Property:
      case Kind::DetectedBreak:
      case Kind::BreakType:
        symbol().Break.clear();
        break;
      case Kind::X:
        vertex().X.reset();
        break;
      case Kind::Y:
        vertex().Y.reset();
        break;
      default:
        break;
    }
  }

  // The innermost open record of each level. The stack guarantees that each is open when used.
  Annotation& annotation() { return *first_->annotation; }
  VisionPage& page() { return annotation().Pages.back(); }
  VisionBlock& block() { return page().Blocks.back(); }
  VisionParagraph& paragraph() { return block().Paragraphs.back(); }
  VisionWord& word() { return paragraph().Words.back(); }
  VisionSymbol& symbol() { return word().Symbols.back(); }
  VisionVertex& vertex() { return word().BoundingBox->Vertices.back(); }

  std::vector<Kind> stack_;  // open containers the reader uses, outermost first
  std::size_t skip_ = 0;     // nesting depth inside an ignored value; 0 when not in one
  Kind key_ = Kind::Ignore;  // what the last member name announced
  std::size_t responses_ = 0;
  std::optional<Response> first_;
  std::string problem_;
};

bool isSpaceBreak(std::string_view type) {
  return type == "SPACE" || type == "SURE_SPACE" || type == "EOL_SURE_SPACE" || type == "LINE_BREAK";
}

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
  for (const VisionPage& page : pages)
    for (const VisionBlock& block : page.Blocks)
      for (const VisionParagraph& para : block.Paragraphs)
        for (const VisionWord& vw : para.Words) {
          Word w;
          for (const VisionSymbol& s : vw.Symbols) w.Text += s.Text;
          if (w.Text.empty() || !vw.BoundingBox || vw.BoundingBox->Vertices.empty()) continue;
          const auto& vs = vw.BoundingBox->Vertices;
          double minX = vs[0].X.value_or(0), maxX = minX;
          double minY = vs[0].Y.value_or(0), maxY = minY;
          for (const VisionVertex& v : vs) {
            minX = std::min(minX, v.X.value_or(0));
            maxX = std::max(maxX, v.X.value_or(0));
            minY = std::min(minY, v.Y.value_or(0));
            maxY = std::max(maxY, v.Y.value_or(0));
          }
          w.CX = (minX + maxX) / 2;
          w.CY = (minY + maxY) / 2;
          w.Height = maxY - minY;
          w.SpaceAfter = isSpaceBreak(vw.Symbols.back().Break);
          w.Confidence = vw.Confidence;
          out.push_back(std::move(w));
        }
  return out;
}

}  // namespace qc
