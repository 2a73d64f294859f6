#pragma once
// The outbox: page documents and their panel images waiting for the server, as file pairs
// "outbox/<base>.json" + "outbox/<base>.png" under the output folder. A pair exists once its
// ".json" exists; the image is always complete before that.

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "document/page.h"

namespace qc {

// outputDir / "outbox".
std::filesystem::path outboxDir(const std::filesystem::path& outputDir);

// Writes the panel image, then the document, each atomically, replacing a waiting pair of the
// same base. Gives the document's path. On failure at most an image without a document (or a
// ".tmp") is left, which is never uploaded.
Result<std::filesystem::path> writeOutbox(const std::filesystem::path& outputDir, std::string_view base,
                                          std::string_view png, const PageJSON& page);

// Moves a pair the server refused into "outbox/rejected", the image before the document, and
// writes the server's answer beside it as "<base>.error.json". Each step is tried even when an
// earlier one failed; nothing is reported (a pair that could not be moved is offered again at the
// next upload).
void rejectPair(const std::filesystem::path& jsonPath, const std::filesystem::path& pngPath,
                std::string_view answer);

}  // namespace qc
