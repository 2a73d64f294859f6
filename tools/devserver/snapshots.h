#pragma once
// Page documents uploaded with their panel image: the checks the service makes before it
// accepts a pair, and the folder where accepted pairs are kept.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qc::devserver {

inline constexpr std::string_view kSnapshotSchema = "quillmaren.lfg-snapshot/1";
inline constexpr std::size_t kMaxSnapshotBytes = 1u << 20;  // the page document
inline constexpr std::size_t kMaxImageBytes = 32u << 20;    // the panel PNG
inline constexpr std::int64_t kMaxImageSide = 16384;

// Why a pair is refused; the text is shown to the companion's user as the answer's "message".
// Checks: the document is a JSON object with "schema" "quillmaren.lfg-snapshot/1", an "image"
// object whose "sha256" is the image's digest, and a "listings" array; the image is a PNG of a
// plausible size that decodes; both are within their byte limits.
Result<void> checkSnapshot(std::string_view document, std::string_view png);

struct StoredPair {
  std::string name;        // file name without ending: the first 16 digits of the image digest
  bool duplicate = false;  // the same pair was already stored
};

// Keeps accepted pairs as <name>.json and <name>.png in one folder.
class SnapshotStore {
 public:
  explicit SnapshotStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<StoredPair> store(std::string_view document, std::string_view png);
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::mutex mu_;  // one writer at a time, so a duplicate is recognised
};

}  // namespace qc::devserver
