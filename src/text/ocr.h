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

// One page of the recognised full-text annotation as the reader keeps it: its words in document
// order (block, paragraph, word), each read into a Word while the document is scanned (its
// symbols' texts joined, its box's corners folded into centre and height). Words without text,
// without a box or with a box of no vertices are not kept. Nothing is kept per symbol or corner,
// so that a large answer costs what its words need.
struct VisionPage {
  std::vector<Word> Words;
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
// must be well-formed JSON but their content is not read. The members read are
// "fullTextAnnotation"."pages"[]."blocks"[]."paragraphs"[]."words"[] and, of each word,
// "symbols"[]."text", "symbols"[]."property"."detectedBreak"."type", "confidence" and
// "boundingBox"."vertices"[]."x" and "y"; and "error"."message". Member names match without
// regard to ASCII letter case, other members are ignored, null counts as absent, and a member
// given twice takes its later value. The document itself must be an object. The whole document
// must be JSON, ignored members included (a malformed number, a lone surrogate or a byte that is
// not UTF-8 anywhere fails it); a number the reader uses must also be finite, while one too
// large for a double (1e400) in an ignored member is left alone.
//
// Fails with "OCR 결과 형식 오류: <parser message>" (the parser's message kept as the cause) when
// the bytes are not JSON or a member the reader uses has the wrong type, and with "OCR: <message>"
// when the first response carries an "error" object, even beside an annotation. No responses or
// no annotation is not an error: the result then has no pages.
Result<VisionResult> parseVision(std::string bytes);

// The words of the pages in document order (page, block, paragraph, word). Words without text,
// without a box or with a box of no vertices are left out; a missing coordinate counts as 0.
// The second form takes the words out of the pages instead of copying them.
std::vector<Word> WordsOf(const std::vector<VisionPage>& pages);
std::vector<Word> WordsOf(std::vector<VisionPage>&& pages);

}  // namespace qc
