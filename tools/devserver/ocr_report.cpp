// quillmaren-ocr-report: how well the devserver's OCR reads generated panels. Each page is drawn
// by shotgen, cropped and enlarged as the companion does, read by the same Tesseract recipe as
// the server, and parsed by the companion's reader; titles, comments and leaders are compared
// with the texts that were drawn.
//
//   quillmaren-ocr-report [--count N] [--size WxH] [--seed S] [--version V] [--plain] [--show]
//
// Row blocks are given to the reader with their frames marked unreadable: the grid comes from
// their positions as usual, while every text stays the OCR's own reading.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "generate.h"
#include "ocr.h"
#include "text/snapshot.h"

namespace {

using namespace qc;

// Stream extraction skips any run of white space, so blanks at the ends or between words give no
// empty words, and an empty text gives an empty list.
std::vector<std::string> wordsOf(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Counts over pairs of drawn and read text. The exact rate wants the whole string to match; the
// word rate looks for each drawn word anywhere in the text read, whatever its position. A pair
// with nothing drawn is passed over, so words read there cost nothing.
struct Tally {
  int texts = 0, exact = 0, words = 0, wordsRight = 0;
  void add(const std::string& truth, const std::string& read) {
    if (truth.empty()) return;
    ++texts;
    exact += truth == read;
    std::vector<std::string> got = wordsOf(read);
    for (const std::string& w : wordsOf(truth)) {
      ++words;
      for (auto& g : got) {
        if (g == w) {
          // A matched word is cleared so that it counts once: drawn "a a" against read "a" gives
          // one of two. wordsOf yields no empty words, so a cleared entry cannot match again.
          ++wordsRight, g.clear();
          break;
        }
      }
    }
  }
  std::string line(const char* name) const {
    return fmt::format("{:<9} {:>4} texts  exact {:5.1f} %   words {:5.1f} % of {}", name, texts,
                       texts ? 100.0 * exact / texts : 0.0, words ? 100.0 * wordsRight / words : 0.0, words);
  }
};

int usage() {
  std::fputs(
      "usage: quillmaren-ocr-report [--count N] [--size WxH] [--seed S] [--version V] [--plain] [--show] "
      "[--dump N] [--font PATH]\n",
      stderr);
  // Exit code 2 marks a wrong command line; failures later in the run return 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devserver::ensureOneOcrThread(argv);
  shotgen::PageOptions opts;
  opts.width = 2560, opts.height = 1440, opts.seed = 1;
  int count = 4;
  bool plain = false, show = false;
  int dump = -1;
  std::string fontArg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it. At the end of the line it returns "", on which
    // the number conversions throw; the catch below turns that into the usage text.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    try {
      if (a == "--count") {
        count = std::stoi(value());
      } else if (a == "--size") {
        std::string v = value();
        auto x = v.find('x');
        if (x == std::string::npos) return usage();
        opts.width = std::stoll(v.substr(0, x)), opts.height = std::stoll(v.substr(x + 1));
      } else if (a == "--seed") {
        opts.seed = static_cast<std::uint32_t>(std::stoul(value()));
      } else if (a == "--version") {
        opts.version = value();
      } else if (a == "--plain") {
        plain = true;
      } else if (a == "--font") {
        fontArg = value();
      } else if (a == "--dump") {
        dump = std::stoi(value());
      } else if (a == "--show") {
        show = true;
      } else {
        return usage();
      }
    } catch (...) {
      return usage();
    }
  }
  auto fontPath = shotgen::findKoreanFont();
  if (!fontPath) return std::fprintf(stderr, "%s\n", fontPath.error().message().c_str()), 1;
  auto font = shotgen::TextRenderer::open(fontArg.empty() ? *fontPath : std::filesystem::path(fontArg));
  auto engine = devserver::makeTesseractEngine({.prepare = !plain});
  if (!font || !engine) return std::fputs("cannot open the font or the OCR engine\n", stderr), 1;

  Tally titles, comments, leaders, all;
  double seconds = 0;
  for (int n = 0; n < count; ++n) {
    // The page depends on the options and n alone, so a run with --plain and one without it read
    // the same panels.
    shotgen::Page page = shotgen::generatePage(opts, n);
    Image shot = shotgen::drawPage(page, **font);
    auto view = FindView(shot);
    if (!view) return std::fputs("no panel found\n", stderr), 1;
    auto crop = cropView(shot, *view);
    auto png = encodePNG2x(crop->image);
    if (!png) return 1;
    auto t0 = std::chrono::steady_clock::now();
    auto doc = (*engine)->read(*png);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!doc) return std::fprintf(stderr, "%s\n", doc.error().message().c_str()), 1;
    if (n == dump) {
      // The image recognition sees, for a look.
      auto img2x = decodePNG(*png);
      // Step 2 takes one pixel of each doubled block and 3 enlarges the result: a crop 400 pixels
      // wide is received as 800, read back as 400 and written as 1200.
      devserver::Grey g = devserver::enlargeBicubic(devserver::brightestInverted(*img2x, 2), 3);
      Image out(g.width, g.height);
      for (std::int64_t y = 0; y < g.height; ++y)
        for (std::int64_t x = 0; x < g.width; ++x) {
          std::uint8_t v = g.pixels[static_cast<size_t>(y * g.width + x)];
          out.set(x, y, v, v, v);
        }
      (void)writeFileAtomic("ocr-input.png", *encodePNG(out));
      for (const Word& w : WordsOf(parseVision(doc->dump())->pages)) {
        // Word positions are in pixels of the doubled image; dividing by the scale and by 2 gives
        // panel units, so at scale 1.5 a CX of 300 prints as 100.0. The trailing _ shows a space
        // after the word.
        std::printf("%7.1f %7.1f %5.1f %s%s\n", w.CX / view->Scale / 2, w.CY / view->Scale / 2,
                    w.Height / view->Scale / 2, w.Text.c_str(), w.SpaceAfter ? " _" : "");
      }
    }
    auto vision = parseVision(doc->dump());
    if (!vision) return std::fprintf(stderr, "%s\n", vision.error().message().c_str()), 1;

    std::vector<Block> blocks = FindBlocks(crop->image, view->Scale);
    for (Block& b : blocks) b.Err = Error("checksum"), b.Payload.clear(), b.Format = 0;
    // Blocks are found in the crop at its own scale, but the words lie in the doubled image, hence
    // twice the scale for the reader.
    Snapshot snap =
        ParseSnapshot(vision->pages, blocks, FindHeaderBlock(crop->image, view->Scale), view->Scale * 2);
    std::map<std::int64_t, const Row*> bySlot;
    // The map points into snap.Rows, which must not change while it is in use.
    for (const Row& r : snap.Rows) bySlot[r.Slot] = &r;
    for (size_t i = 0; i < page.rows.size(); ++i) {
      const shotgen::RowText& truth = page.rows[i].text;
      // Slots count from 1 and page.rows from 0. A row the reader did not find leaves r null and
      // its texts empty, so it counts as misread and is not dropped from the rates.
      const Row* r =
          bySlot.count(static_cast<std::int64_t>(i + 1)) ? bySlot[static_cast<std::int64_t>(i + 1)] : nullptr;
      std::string title = r ? r->Title : "", comment = r ? r->Comment : "", leader = r ? r->Leader : "";
      titles.add(truth.title, title);
      comments.add(truth.comment, comment);
      leaders.add(truth.leader, leader);
      all.add(truth.title, title), all.add(truth.comment, comment), all.add(truth.leader, leader);
      if (show) {
        for (auto [want, got] :
             {std::pair{truth.title, title}, {truth.comment, comment}, {truth.leader, leader}}) {
          // Also shows text read where none was drawn, which the tallies leave out.
          if (want != got) std::printf("  %s\n→ %s\n", want.c_str(), got.c_str());
        }
      }
    }
  }
  std::printf("%d panels %lldx%lld, layout %s, %s\n", count, static_cast<long long>(opts.width),
              static_cast<long long>(opts.height), opts.version.c_str(),
              plain ? "image as received" : "brightest channel inverted, 1x, bicubic 3x");
  std::printf("%s\n%s\n%s\n%s\n", titles.line("titles").c_str(), comments.line("comments").c_str(),
              leaders.line("leaders").c_str(), all.line("all").c_str());
  std::printf("recognition %.2f s per panel\n", seconds / count);
  return 0;
}
