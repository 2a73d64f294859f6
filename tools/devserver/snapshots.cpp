/*
 * Tests an uploaded page document against its image and keeps accepted pairs on disk.
 * checkSnapshot runs the cheap tests first, the digest and the full decode last, and returns the
 * first failure as a message. store makes none of these checks, so they have to come before it. A
 * mutex holds the look for an existing pair and the two writes together.
 */
#include "snapshots.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/sha256.h"
#include "decode/png.h"
#include "ocr.h"

namespace qc::devserver {

using nlohmann::json;

Result<void> checkSnapshot(std::string_view document, std::string_view png) {
  if (document.empty()) return fail("the \"snapshot\" part is missing or empty");
  if (png.empty()) return fail("the \"image\" part is missing or empty");
  if (document.size() > kMaxSnapshotBytes) return fail("the page document is larger than 1 MiB");
  if (png.size() > kMaxImageBytes) return fail("the image is larger than 32 MiB");
  json doc = json::parse(document, nullptr, false);
  if (!doc.is_object()) return fail("the page document is not a JSON object");
  // value() gives null for a missing key, so absence and a wrong type both fail here without an
  // exception.
  if (doc.value("schema", json()) != json(kSnapshotSchema)) {
    return fail("the page document's \"schema\" is not \"" + std::string(kSnapshotSchema) + "\"");
  }
  const json image = doc.value("image", json());
  if (!image.is_object() || !image.value("sha256", json()).is_string()) {
    return fail("the page document has no \"image\".\"sha256\"");
  }
  if (!doc.value("listings", json()).is_array()) return fail("the page document has no \"listings\" array");
  // The size comes from the header alone, so an oversized image is refused before it is decoded.
  auto size = pngSize(png);
  if (!size) return fail("the image is not a PNG");
  auto [w, h] = *size;
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxOcrPixels) {
    return fail("the image's size is out of range");
  }
  if (image["sha256"].get<std::string>() != sha256(png)) {
    return fail("\"image\".\"sha256\" does not match the image");
  }
  if (!decodePNG(png)) return fail("the image does not decode as PNG");
  return {};
}

Result<StoredPair> SnapshotStore::store(std::string_view document, std::string_view png) {
  StoredPair out{sha256(png).substr(0, 16), false};
  std::lock_guard lock(mu_);
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  auto json = dir_ / (out.name + ".json");
  // Must be asked before the writes, after which the file exists in any case.
  out.duplicate = std::filesystem::exists(json, ec);
  // The image first: a document on disk always has its image.
  if (auto r = writeFileAtomic(dir_ / (out.name + ".png"), png); !r) return fail(r.error());
  if (auto r = writeFileAtomic(json, document); !r) return fail(r.error());
  return out;
}

}  // namespace qc::devserver
