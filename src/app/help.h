#pragma once

#include <string>

namespace qc {

// The help text printed for "--help" and "-h", without a final line break.
std::string helpText();

}  // namespace qc
