#include "base/files.h"

#include "base/paths.h"

namespace qc {

Result<void> makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail("mkdir " + pathText(dir) + ": " + ec.message());
  return {};
}

}  // namespace qc
