#pragma once
// Grouping words into text lines, top to bottom and left to right, and joining lines into one text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ocr.h"

namespace qc {

// Words grouped into one line while assembling. `cy` and `height` are those of the word that
// opened the line and do not follow the words that join it.
struct line {
  double cy = 0;
  double height = 0;
  std::vector<const Word*> words;  // by address: the words stay where the caller keeps them
};

// The result of assemble: the non-empty line texts, top to bottom, and the mean confidence of
// all words that carry one (rounded to two decimals), absent when none does.
struct assembled {
  std::vector<std::string> lines;
  std::optional<double> conf;
  bool operator==(const assembled&) const = default;
};

// Sorts the words by vertical centre (stable) and walks them: a word joins the most recently
// opened line when its centre is within max(4, half the smaller of the two heights) of the line's,
// otherwise it opens a new line. Each line's words are then sorted by horizontal centre (stable)
// and their texts concatenated, with one space after a word that has SpaceAfter unless it ends
// the line; the text is trimmed of Unicode white space and dropped when empty.
assembled assemble(const std::vector<Word>& words);
// The same for words kept elsewhere, given by address (a page's words are not copied per cell).
assembled assemble(const std::vector<const Word*>& words);

// The lines as one text: one space between two lines, none where a line ending in a Hangul
// syllable meets one starting with a Hangul syllable.
std::string joined(const assembled& a);

// True when the text's first character is a Hangul syllable (U+AC00 to U+D7A3). False for empty
// text and for text that does not start with valid UTF-8.
bool startsHangul(std::string_view text);

// True when the text's last character is a Hangul syllable.
bool endsHangul(std::string_view text);

}  // namespace qc
