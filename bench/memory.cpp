// quillmaren-memory: the program's two largest readers of outside JSON on inputs of the largest
// sizes they accept, one run each, for a peak-memory measurement from outside (bench/memory.sh
// runs it under GNU time -v).
//
//   quillmaren-memory gen-ocr FILE KIND    writes an OCR result document of just under 32 MiB;
//                                          KIND "service" (words of eight symbols, as the service
//                                          writes them), "words" (the same with one symbol each),
//                                          "symbols" (words of forty bare symbols) or "tiny" (the
//                                          shortest words the reader keeps)
//   quillmaren-memory ocr FILE             reads it as the pipeline does: parseVision, then
//                                          ParseSnapshot
//   quillmaren-memory gen-record DIR MB    writes DIR/processed.json of about MB megabytes
//   quillmaren-memory record DIR           loads, prunes, looks up and records one screenshot,
//                                          which saves the whole record once

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/files.h"
#include "pipeline/processed.h"
#include "text/ocr.h"
#include "text/snapshot.h"

namespace {

using namespace qc;
namespace fs = std::filesystem;

constexpr std::size_t kAnswerCap = 33554432;

const char* const kSyllables[] = {"파", "티", "모", "집", "탱", "힐", "딜", "구", "함", "신", "화", "던"};

// One word of the document at (x, y) in pixels of the enlarged panel.
std::string wordJSON(const std::string& kind, std::mt19937& rng, int x, int y) {
  if (kind == "tiny") return R"({"symbols":[{"text":"a"}],"boundingBox":{"vertices":[{}]}})";
  if (kind == "symbols") {
    // Forty bare symbols and a box of two corners.
    std::string out = R"({"symbols":[)";
    for (int i = 0; i < 40; ++i) out += i == 0 ? R"({"text":"a"})" : R"(,{"text":"a"})";
    return out + fmt::format(R"(],"boundingBox":{{"vertices":[{{"x":{},"y":{}}},{{"x":{},"y":{}}}]}}}})", x,
                             y, x + 40, y + 20);
  }
  const int symbols = kind == "service" ? 8 : 1;
  std::string out = fmt::format(
      R"({{"property":{{"detectedLanguages":[{{"languageCode":"ko"}}]}},"boundingBox":{{"vertices":[{{"x":{},"y":{}}},{{"x":{},"y":{}}},{{"x":{},"y":{}}},{{"x":{},"y":{}}}]}},"symbols":[)",
      x, y, x + 24 * symbols, y, x + 24 * symbols, y + 20, x, y + 20);
  for (int i = 0; i < symbols; ++i) {
    if (i > 0) out += ',';
    const bool last = i + 1 == symbols;
    out += fmt::format(
        R"({{"property":{{"detectedLanguages":[{{"languageCode":"ko"}}]{}}},"text":"{}","confidence":0.9876543}})",
        last ? R"(,"detectedBreak":{"type":"SPACE"})" : "", kSyllables[rng() % std::size(kSyllables)]);
  }
  out += R"(],"confidence":0.9123456})";
  return out;
}

int genOCR(const fs::path& file, const std::string& kind) {
  std::mt19937 rng(7);
  const std::string head =
      R"({"responses":[{"fullTextAnnotation":{"pages":[{"width":2000,"height":2400,"blocks":[)";
  const std::string tail = R"(]}],"text":""}}]})";
  std::string out = head;
  std::size_t words = 0;
  bool firstBlock = true;
  while (true) {
    // A block of one paragraph of up to 20 words.
    std::string block = R"({"blockType":"TEXT","paragraphs":[{"words":[)";
    for (int i = 0; i < 20; ++i) {
      if (i > 0) block += ',';
      block += wordJSON(kind, rng, static_cast<int>(rng() % 1900), static_cast<int>(rng() % 2300));
    }
    block += "]}]}";
    if (out.size() + block.size() + 1 + tail.size() > kAnswerCap) break;
    if (!firstBlock) out += ',';
    firstBlock = false;
    out += block;
    words += 20;
  }
  out += tail;
  if (auto ok = writeFileAtomic(file, out); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().message().c_str());
    return 1;
  }
  std::printf("%s: %zu bytes, %zu words\n", file.string().c_str(), out.size(), words);
  return 0;
}

int readOCR(const fs::path& file) {
  auto bytes = readFile(file, kAnswerCap);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
    return 1;
  }
  const std::size_t size = bytes->size();
  auto result = parseVision(std::move(*bytes));
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  const Snapshot snap = ParseSnapshot(std::move(result->pages), {}, std::nullopt, 2);
  std::printf("%zu bytes read: %zu rows\n", size, snap.Rows.size());
  return 0;
}

// The record of a player who keeps every screenshot for the 30 days the record holds: stored
// pages, duplicates and panels not found, named as the game names screenshots.
int genRecord(const fs::path& dir, double megabytes) {
  std::mt19937_64 rng(11);
  const auto now = std::chrono::system_clock::now();
  std::string out = "{";
  std::size_t n = 0;
  while (static_cast<double>(out.size()) < megabytes * 1e6) {
    const std::string name = fmt::format("WoWScrnShot_{:08}.png", n);
    const auto at = std::chrono::system_clock::to_time_t(now - std::chrono::seconds(rng() % (20 * 86400)));
    const std::string when = formatRFC3339Local(at);
    std::string sha;
    for (int i = 0; i < 4; ++i) sha += fmt::format("{:016x}", rng());
    std::string entry;
    switch (n % 10) {
      case 0:
        entry = fmt::format("    \"at\": \"{}\",\n    \"skipped\": \"no-view\"", when);
        break;
      case 1:
      case 2:
      case 3:
        entry = fmt::format(
            "    \"at\": \"{}\",\n    \"duplicateOf\": \"WoWScrnShot_{:08}.png\",\n    \"sha256\": \"{}\"",
            when, n - 1, sha);
        break;
      default:
        entry = fmt::format(
            "    \"at\": \"{}\",\n    \"outbox\": \"WoWScrnShot_{:08}.json\",\n    \"page\": {},\n    "
            "\"rows\": "
            "{},\n    \"sha256\": \"{}\",\n    \"view\": {{\n      \"h\": 1204,\n      \"w\": 905,\n      "
            "\"x\": "
            "1611,\n      \"y\": 118\n    }}",
            when, n, n % 7 + 1, 10 + n % 5, sha);
    }
    out += fmt::format("{}\n  \"{}\": {{\n{}\n  }}", n == 0 ? "" : ",", name, entry);
    ++n;
  }
  out += "\n}";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (auto ok = writeFileAtomic(dir / "processed.json", out); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().message().c_str());
    return 1;
  }
  std::printf("%s: %zu bytes, %zu entries\n", (dir / "processed.json").string().c_str(), out.size(), n);
  return 0;
}

int useRecord(const fs::path& dir) {
  SystemClock clock;
  ProcessedRecord record(dir, clock);
  if (auto loaded = record.loadProcessed(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  const int pruned = record.pruneProcessed(clock.now());
  const bool seen = record.wasProcessed("WoWScrnShot_00000004.png");
  const bool found = record.processedBySHA(std::string(64, '0')).has_value();
  record.markProcessed("WoWScrnShot_99999999.png", nlohmann::json{{"skipped", "no-view"}});
  std::printf("pruned %d, seen %d, found %d\n", pruned, seen, found);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen-ocr" && argc == 4) return genOCR(argv[2], argv[3]);
  if (mode == "ocr" && argc == 3) return readOCR(argv[2]);
  if (mode == "gen-record" && argc == 4) return genRecord(argv[2], std::atof(argv[3]));
  if (mode == "record" && argc == 3) return useRecord(argv[2]);
  std::fprintf(
      stderr,
      "usage: quillmaren-memory gen-ocr FILE service|words|symbols|tiny | ocr FILE | gen-record DIR MB | "
      "record DIR\n");
  return 2;
}
