#include "text/lines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/text.h"

namespace qc {
namespace {

bool isHangulSyllable(char32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

// The start of the code point that ends `s` (s not empty). Invalid bytes count one each.
std::size_t lastRuneStart(std::string_view s) {
  std::size_t i = s.size() - 1;
  // A code point is at most four bytes; step back over up to three continuation bytes.
  while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  Rune r = decodeRune(s, i);
  return i + r.len == s.size() ? i : s.size() - 1;
}

}  // namespace

assembled assemble(const std::vector<Word>& words) {
  std::vector<const Word*> refs;
  refs.reserve(words.size());
  for (const Word& w : words) refs.push_back(&w);
  return assemble(refs);
}

assembled assemble(const std::vector<const Word*>& words) {
  std::vector<const Word*> sorted = words;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Word* a, const Word* b) { return a->CY < b->CY; });

  std::vector<line> lines;
  for (const Word* w : sorted) {
    if (!lines.empty()) {
      line& last = lines.back();
      double reach = std::max(4.0, 0.5 * std::min(w->Height, last.height));
      if (std::abs(w->CY - last.cy) <= reach) {
        last.words.push_back(w);
        continue;
      }
    }
    lines.push_back(line{w->CY, w->Height, {}});
    lines.back().words.push_back(w);
  }

  assembled out;
  for (line& l : lines) {
    std::stable_sort(l.words.begin(), l.words.end(),
                     [](const Word* a, const Word* b) { return a->CX < b->CX; });
    std::string text;
    for (std::size_t i = 0; i < l.words.size(); ++i) {
      text += l.words[i]->Text;
      if (l.words[i]->SpaceAfter && i + 1 < l.words.size()) text += ' ';
    }
    std::string_view trimmed = trimSpace(text);
    if (!trimmed.empty()) out.lines.emplace_back(trimmed);
  }

  double sum = 0;
  std::size_t n = 0;
  for (const Word* w : words)
    if (w->Confidence) {
      sum += *w->Confidence;
      ++n;
    }
  if (n > 0) {
    // An absurd confidence (1e307) makes the sum or its rounding infinite: such a mean is absent,
    // so that the page can still be written.
    const double mean = std::round(sum / static_cast<double>(n) * 100) / 100;
    if (std::isfinite(mean)) out.conf = mean;
  }
  return out;
}

std::string joined(const assembled& a) {
  std::string out;
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    if (i > 0 && !(endsHangul(a.lines[i - 1]) && startsHangul(a.lines[i]))) out += ' ';
    out += a.lines[i];
  }
  return out;
}

bool startsHangul(std::string_view text) { return !text.empty() && isHangulSyllable(decodeRune(text, 0).cp); }

bool endsHangul(std::string_view text) {
  return !text.empty() && isHangulSyllable(decodeRune(text, lastRuneStart(text)).cp);
}

}  // namespace qc
