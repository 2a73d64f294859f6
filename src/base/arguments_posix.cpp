#include "base/arguments.h"

namespace qc {

std::vector<std::string> programArguments(int argc, char** argv) {
  if (argc <= 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace qc
