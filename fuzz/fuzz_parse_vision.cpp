// Fuzz target: any bytes as an OCR result document. Reading must give pages or an error, never
// crash or throw; what it reads must go through words, lines and joining just as safely.

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/lines.h"
#include "text/ocr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = qc::parseVision(std::string(reinterpret_cast<const char*>(data), size));
  if (!got) return 0;
  qc::assembled lines = qc::assemble(qc::WordsOf(got->pages));
  std::string text = qc::joined(lines);
  (void)qc::startsHangul(text);
  return 0;
}
