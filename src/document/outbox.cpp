#include "document/outbox.h"

#include "base/files.h"

namespace qc {

namespace fs = std::filesystem;

fs::path outboxDir(const fs::path& outputDir) { return outputDir / "outbox"; }

namespace {

Result<void> makeDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail("mkdir " + dir.string() + ": " + ec.message());
  return {};
}

}  // namespace

Result<fs::path> writeOutbox(const fs::path& outputDir, std::string_view base, std::string_view png,
                             const PageJSON& page) {
  const fs::path dir = outboxDir(outputDir);
  if (auto made = makeDir(dir); !made) return fail(made.error());
  auto doc = MarshalPage(page);
  if (!doc) return fail(doc.error());
  const std::string name(base);
  if (auto w = writeFileAtomic(dir / (name + ".png"), png); !w) return fail(w.error());
  const fs::path jsonPath = dir / (name + ".json");
  if (auto w = writeFileAtomic(jsonPath, *doc); !w) return fail(w.error());
  return jsonPath;
}

void rejectPair(const fs::path& jsonPath, const fs::path& pngPath, std::string_view answer) {
  const fs::path dir = jsonPath.parent_path() / "rejected";
  (void)makeDir(dir);
  std::error_code ec;
  fs::rename(jsonPath, dir / jsonPath.filename(), ec);
  fs::rename(pngPath, dir / pngPath.filename(), ec);
  std::string base = jsonPath.filename().string();
  if (base.size() >= 5 && base.ends_with(".json")) base.resize(base.size() - 5);
  (void)writeFileAtomic(dir / (base + ".error.json"), answer);
}

}  // namespace qc
