#include "document/outbox.h"

#include "base/files.h"
#include "base/paths.h"

namespace qc {

namespace fs = std::filesystem;

fs::path outboxDir(const fs::path& outputDir) { return outputDir / "outbox"; }

Result<fs::path> writeOutbox(const fs::path& outputDir, std::string_view base, std::string_view png,
                             const PageJSON& page) {
  const fs::path dir = outboxDir(outputDir);
  if (auto made = makeDirs(dir); !made) return fail(made.error());
  auto doc = MarshalPage(page);
  if (!doc) return fail(doc.error());
  const std::string name(base);
  if (auto w = writeFileAtomic(dir / pathFromUTF8(name + ".png"), png); !w) return fail(w.error());
  const fs::path jsonPath = dir / pathFromUTF8(name + ".json");
  if (auto w = writeFileAtomic(jsonPath, *doc); !w) return fail(w.error());
  return jsonPath;
}

void rejectPair(const fs::path& jsonPath, const fs::path& pngPath, std::string_view answer) {
  const fs::path dir = jsonPath.parent_path() / "rejected";
  (void)makeDirs(dir);
  std::error_code ec;
  // The image goes first: a kill between the two moves leaves the document in the outbox without
  // its image, which the next flush finishes setting aside. The other order would leave an image
  // without its document, which the flush deletes as a stray once it is old.
  fs::rename(pngPath, dir / pngPath.filename(), ec);
  fs::rename(jsonPath, dir / jsonPath.filename(), ec);
  std::string base = pathText(jsonPath.filename());
  if (base.size() >= 5 && base.ends_with(".json")) base.resize(base.size() - 5);
  (void)writeFileAtomic(dir / pathFromUTF8(base + ".error.json"), answer);
}

}  // namespace qc
