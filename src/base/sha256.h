#pragma once

#include <string>
#include <string_view>

namespace qc {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view data);

}  // namespace qc
