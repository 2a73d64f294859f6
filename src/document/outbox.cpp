#include "document/outbox.h"

#include <algorithm>

#include "base/files.h"
#include "base/paths.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

// The document's name for an image's: "<base>.png" → "<base>.json".
std::string documentNameFor(const std::string& imageName) {
  return imageName.substr(0, imageName.size() - 4) + ".json";
}

// Deletes the file only while it still holds `sent`.
void removeIfUnchanged(const fs::path& p, const std::string& sent) {
  auto now = readFile(p, kMaxOutboxFileBytes);
  if (!now || *now != sent) return;
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

bool pathGone(const fs::path& p) {
  std::error_code ec;  // set for a missing file too; the type tells the cases apart
  return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

Outbox::Outbox(const fs::path& outputDir) : dir_(outputDir / "outbox"), rejected_(dir_ / "rejected") {}

Result<fs::path> Outbox::writeOutbox(std::string_view base, std::string_view png,
                                     const PageJSON& page) const {
  if (auto made = makeDirs(dir_); !made) return fail(made.error());
  auto doc = MarshalPage(page);
  if (!doc) return fail(doc.error());
  const std::string name(base);
  if (auto w = writeFileAtomic(dir_ / pathFromUTF8(name + ".png"), png); !w) return fail(w.error());
  const fs::path jsonPath = dir_ / pathFromUTF8(name + ".json");
  if (auto w = writeFileAtomic(jsonPath, *doc); !w) return fail(w.error());
  return jsonPath;
}

std::vector<OutboxPair> Outbox::pending() const {
  std::vector<OutboxPair> out;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (!name.ends_with(".json")) continue;
    fs::path image = dir_ / pathFromUTF8(name.substr(0, name.size() - 5) + ".png");
    out.push_back({.name = std::move(name), .document = it->path(), .image = std::move(image)});
  }
  if (ec) return {};
  std::ranges::sort(out, [](const OutboxPair& a, const OutboxPair& b) { return a.name < b.name; });
  return out;
}

int Outbox::count() const {
  int n = 0;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (pathText(it->path().filename()).ends_with(".json")) ++n;
  return n;
}

Result<PairBytes> Outbox::read(const OutboxPair& pair) {
  auto doc = readFile(pair.document, kMaxOutboxFileBytes);
  if (!doc) return fail(doc.error());
  auto png = readFile(pair.image, kMaxOutboxFileBytes);
  if (!png) return fail(png.error());
  return PairBytes{std::move(*doc), std::move(*png)};
}

void Outbox::accept(const OutboxPair& pair, const PairBytes& sent) const {
  removeIfUnchanged(pair.document, sent.document);
  removeIfUnchanged(pair.image, sent.image);
}

void Outbox::rejectPair(const fs::path& jsonPath, const fs::path& pngPath, std::string_view answer) const {
  (void)makeDirs(rejected_);
  std::error_code ec;
  // The image goes first: a kill between the two moves leaves the document in the outbox without
  // its image, which the next flush finishes setting aside. The other order would leave an image
  // without its document, which repair() deletes as a stray once it is old.
  fs::rename(pngPath, rejected_ / pngPath.filename(), ec);
  fs::rename(jsonPath, rejected_ / jsonPath.filename(), ec);
  std::string base = pathText(jsonPath.filename());
  if (base.size() >= 5 && base.ends_with(".json")) base.resize(base.size() - 5);
  (void)writeFileAtomic(rejected_ / pathFromUTF8(base + ".error.json"), answer);
}

void Outbox::repair() const {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = pathText(p.filename());
    if (!name.ends_with(".png")) continue;
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    const fs::path docName = pathFromUTF8(documentNameFor(name));
    if (!pathGone(dir_ / docName)) continue;
    const auto written = it->last_write_time(e);
    if (e || now - written < kLoneImageAge) continue;
    if (!pathGone(rejected_ / docName)) {
      if (pathGone(rejected_ / p.filename())) fs::rename(p, rejected_ / p.filename(), e);
      continue;
    }
    fs::remove(p, e);
  }
}

bool Outbox::movedHalfway(const OutboxPair& pair) const {
  return pathGone(pair.image) && !pathGone(rejected_ / pair.image.filename());
}

PageState Outbox::stateOf(std::string_view document) const {
  if (document.find('/') != std::string_view::npos || document.find('\\') != std::string_view::npos)
    return PageState::accepted;  // not a name this program wrote; nothing in the outbox to look at
  std::error_code ec;
  const fs::path file = pathFromUTF8(std::string(document));
  if (fs::exists(dir_ / file, ec)) return PageState::waiting;
  if (fs::exists(rejected_ / file, ec)) return PageState::rejected;
  return PageState::accepted;
}

}  // namespace qc
