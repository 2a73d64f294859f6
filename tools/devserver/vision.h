#pragma once
// The OCR answer in the shape the companion reads: a full-text-annotation document with pages,
// blocks, paragraphs and words, each word with its symbols, confidence and bounding polygon.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qc::devserver {

struct Box {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;  // pixels; right and bottom exclusive
  Box united(const Box& o) const;
  bool empty() const { return right <= left || bottom <= top; }
};

struct OcrWord {
  std::vector<std::string> symbols;  // one UTF-8 character each, in reading order
  Box box;
  double confidence = 0;  // 0 … 1
};

struct OcrLine {
  std::vector<OcrWord> words;
};

struct OcrParagraph {
  std::vector<OcrLine> lines;
};

struct OcrBlock {
  std::vector<OcrParagraph> paragraphs;
};

struct OcrPage {
  std::int64_t width = 0, height = 0;
  std::vector<OcrBlock> blocks;
};

// The whole answer: {"responses":[{"fullTextAnnotation":{"pages":[…],"text":…}}]}, or
// {"responses":[{}]} when nothing was read. Every symbol but a word's last has no break; a word's
// last symbol has "SPACE" inside a line, "EOL_SURE_SPACE" at the end of a line and "LINE_BREAK"
// at the end of a paragraph. Vertices are integers and a coordinate of 0 is left out.
nlohmann::json visionDocument(const OcrPage& page);

// The UTF-8 characters of a text, one string each. Invalid bytes stand alone.
std::vector<std::string> splitCharacters(const std::string& text);

}  // namespace qc::devserver
