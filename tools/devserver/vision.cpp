/*
 * Turns the page, block, paragraph, line and word tree of a recognition into the JSON answer.
 * visionDocument walks the tree once, writing words and the running plain text together, while
 * paragraph and block boxes grow by Box::united. Lines get no level of their own in the JSON; they
 * survive as the break on a word's last symbol. Paragraphs and blocks left without words are
 * dropped.
 */
#include "vision.h"

#include <algorithm>
#include <cmath>

namespace qc::devserver {

using nlohmann::json;

// An empty box is neutral, so a union can start from a default Box without pulling the result to
// the corner 0, 0.
Box Box::united(const Box& o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

namespace {

json vertex(std::int64_t x, std::int64_t y) {
  // The service leaves a coordinate out when it is 0.
  json v = json::object();
  if (x != 0) v["x"] = x;
  if (y != 0) v["y"] = y;
  return v;
}

json boundingBox(const Box& b) {
  return {{"vertices", json::array({vertex(b.left, b.top), vertex(b.right, b.top), vertex(b.right, b.bottom),
                                    vertex(b.left, b.bottom)})}};
}

// Four decimals: 0.91234 becomes 0.9123. Values outside 0 … 1 are clamped first.
double roundedConfidence(double c) { return std::round(std::clamp(c, 0.0, 1.0) * 10000) / 10000; }

}  // namespace

std::vector<std::string> splitCharacters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xED, as in "파", has 14 in its upper four bits and so takes
    // 3 bytes. A stray continuation byte, a cut-off end or a wrong following byte falls back to 1,
    // so the joined pieces always equal the input.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) n = 1;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

json visionDocument(const OcrPage& page) {
  json blocks = json::array();
  std::string text;
  for (const OcrBlock& block : page.blocks) {
    json paragraphs = json::array();
    Box blockBox;
    for (const OcrParagraph& para : block.paragraphs) {
      json words = json::array();
      Box paraBox;
      for (size_t li = 0; li < para.lines.size(); ++li) {
        const OcrLine& line = para.lines[li];
        for (size_t wi = 0; wi < line.words.size(); ++wi) {
          const OcrWord& word = line.words[wi];
          if (word.symbols.empty()) continue;
          bool lineEnd = wi + 1 == line.words.size();
          bool paraEnd = lineEnd && li + 1 == para.lines.size();
          json symbols = json::array();
          for (size_t si = 0; si < word.symbols.size(); ++si) {
            json sym = {{"text", word.symbols[si]}};
            if (si + 1 == word.symbols.size()) {
              // The paragraph end is tested first because it is a line end as well.
              const char* type = paraEnd ? "LINE_BREAK" : lineEnd ? "EOL_SURE_SPACE" : "SPACE";
              sym["property"] = {{"detectedBreak", {{"type", type}}}};
            }
            symbols.push_back(std::move(sym));
            text += word.symbols[si];
          }
          text += lineEnd ? "\n" : " ";
          words.push_back({{"boundingBox", boundingBox(word.box)},
                           {"symbols", std::move(symbols)},
                           {"confidence", roundedConfidence(word.confidence)}});
          paraBox = paraBox.united(word.box);
        }
      }
      if (words.empty()) continue;
      paragraphs.push_back({{"boundingBox", boundingBox(paraBox)}, {"words", std::move(words)}});
      blockBox = blockBox.united(paraBox);
    }
    if (paragraphs.empty()) continue;
    blocks.push_back({{"boundingBox", boundingBox(blockBox)},
                      {"paragraphs", std::move(paragraphs)},
                      {"blockType", "TEXT"}});
  }
  // Without text the answer has no annotation object at all, in place of an empty page.
  if (blocks.empty()) return {{"responses", json::array({json::object()})}};
  json pageJson = {{"width", page.width}, {"height", page.height}, {"blocks", std::move(blocks)}};
  return {{"responses", json::array({{{"fullTextAnnotation",
                                       {{"pages", json::array({std::move(pageJson)})}, {"text", text}}}}})}};
}

}  // namespace qc::devserver
