// ui_page_dump FILE: writes the page exactly as the program shows it (pageHTML) to FILE, for the
// browser tests in tests/page.
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_page_dump FILE\n");
    return 2;
  }
  const std::string page = qc::pageHTML();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "ui_page_dump: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
