#pragma once
// The command line as UTF-8 text.

#include <string>
#include <vector>

namespace qc {

// The program's arguments after its own name, in UTF-8. `argc` and `argv` are main's. On Windows
// main's argv is in the system code page, which cannot hold every name (a Korean file name on a
// Western system), so the arguments are read from the wide command line instead.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace qc
