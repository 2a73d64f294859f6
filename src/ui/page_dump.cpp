// ui_page_dump FILE: writes the page exactly as the program shows it (pageHTML) to FILE, for the
// browser tests in tests/page.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/paths.h"
#include "ui/page.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = qc::programArguments(argc, argv);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: ui_page_dump FILE\n");
    return 2;
  }
  const std::string page = qc::pageHTML();
  std::ofstream out(qc::pathFromUTF8(args[0]), std::ios::binary | std::ios::trunc);
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "ui_page_dump: cannot write %s\n", args[0].c_str());
    return 1;
  }
  return 0;
}
