#pragma once
// The OCR service's result document and the flat list of words read from it.
//
// The service answers in the shape of a full-text annotation: pages, blocks, paragraphs, words
// and symbols, each word with a confidence and a bounding polygon, each symbol with the break
// that follows it. Positions are pixels of the image that was sent (the panel enlarged two times).

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qc {

struct VisionVertex {
  std::optional<double> X;  // absent when the document leaves it out (the service omits zeros)
  std::optional<double> Y;
};

struct VisionBox {
  std::vector<VisionVertex> Vertices;
};

struct VisionSymbol {
  std::string Text;
  std::string Break;  // property.detectedBreak.type; empty when the symbol has no break
};

struct VisionWord {
  std::vector<VisionSymbol> Symbols;
  std::optional<double> Confidence;
  std::optional<VisionBox> BoundingBox;
};

struct VisionParagraph {
  std::vector<VisionWord> Words;
};

struct VisionBlock {
  std::vector<VisionParagraph> Paragraphs;
};

struct VisionPage {
  std::vector<VisionBlock> Blocks;
};

struct Annotation {
  std::vector<VisionPage> Pages;
};

// What parseVision gives: the recognised pages and the unchanged result bytes (for the
// diagnostic dump).
struct VisionResult {
  std::vector<VisionPage> pages;
  std::string raw;
};

// Reads the OCR result document. Only the first element of "responses" is looked at; later ones
// must be well-formed JSON but their content is not read. Member names match without regard to
// ASCII letter case, members not listed above are ignored, null counts as absent, and a member
// given twice takes its later value. The document itself must be an object. Ignored members
// must be well-formed JSON in structure, but their strings and numbers are not decoded: a lone
// surrogate, a stray byte or 1e400 there does not fail the document. A number the reader uses
// must be finite.
//
// Fails with "OCR 결과 형식 오류: <parser message>" (the parser's message kept as the cause) when
// the bytes are not JSON or a member the reader uses has the wrong type, and with "OCR: <message>"
// when the first response carries an "error" object, even beside an annotation. No responses or
// no annotation is not an error: the result then has no pages.
Result<VisionResult> parseVision(std::string bytes);

// One recognised word.
struct Word {
  std::string Text;         // the symbols' texts, concatenated; never empty
  bool SpaceAfter = false;  // the last symbol's break is a space or a line break
  double CX = 0;            // centre of the word's box
  double CY = 0;
  double Height = 0;  // height of the word's box
  std::optional<double> Confidence;
  bool operator==(const Word&) const = default;
};

// The words of the pages in document order (page, block, paragraph, word). Words without text,
// without a box or with a box of no vertices are left out; a missing coordinate counts as 0.
std::vector<Word> WordsOf(const std::vector<VisionPage>& pages);

}  // namespace qc
