#pragma once
// The outbox: page documents and their panel images waiting for the server, as file pairs
// "outbox/<base>.json" + "outbox/<base>.png" under the output folder. A pair exists once its
// ".json" exists; the image is always complete before that. Pairs the server refused lie in
// "outbox/rejected" with the answer beside them as "<base>.error.json"; pairs it accepted are
// deleted. This class is the one place that knows these rules.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "document/page.h"
#include "status/status.h"

namespace qc {

// Outbox files larger than this are not read (far above any panel image or page document).
inline constexpr std::uint64_t kMaxOutboxFileBytes = 256ull << 20;
// An outbox image without its document is deleted by repair() once it is this old.
inline constexpr std::chrono::seconds kLoneImageAge{60};

// One waiting pair: its document's file name (which names the page) and both paths.
struct OutboxPair {
  std::string name;  // "<base>.json"
  std::filesystem::path document, image;
};

// The bytes of one pair as read for sending.
struct PairBytes {
  std::string document, image;
};

class Outbox {
 public:
  explicit Outbox(const std::filesystem::path& outputDir);

  // outputDir / "outbox".
  const std::filesystem::path& dir() const { return dir_; }

  // Writes the panel image, then the document, each atomically, replacing a waiting pair of the
  // same base. Gives the document's path. On failure at most an image without a document (or a
  // ".tmp") is left, which is never uploaded.
  Result<std::filesystem::path> writeOutbox(std::string_view base, std::string_view png,
                                            const PageJSON& page) const;

  // The waiting pairs (every ".json" of the folder), sorted by name in byte order; an unreadable
  // folder gives none.
  std::vector<OutboxPair> pending() const;
  // How many pages wait (the folder's documents).
  int count() const;

  // Reads both files of a pair, each at most kMaxOutboxFileBytes.
  static Result<PairBytes> read(const OutboxPair& pair);

  // After the server accepted `sent`: deletes each file of the pair only while it still holds
  // the bytes sent, so that a pair written anew under the same name meanwhile is kept.
  void accept(const OutboxPair& pair, const PairBytes& sent) const;

  // Moves a pair the server refused into "outbox/rejected", the image before the document, and
  // writes the server's answer beside it as "<base>.error.json". Each step is tried even when an
  // earlier one failed; nothing is reported (a pair that could not be moved is offered again at
  // the next upload).
  void rejectPair(const std::filesystem::path& jsonPath, const std::filesystem::path& pngPath,
                  std::string_view answer) const;
  void rejectPair(const OutboxPair& pair, std::string_view answer) const {
    rejectPair(pair.document, pair.image, answer);
  }

  // Mends what a kill left: images older than kLoneImageAge whose document is missing (left
  // between the two deletes after an accepted upload, or by a write that failed before the
  // document) are deleted. A younger one may belong to a pair being written (the image is written
  // first) and is left alone. An image whose document is in "rejected" belongs to a pair that was
  // being set aside with the document first: it joins its document there, or stays where it is
  // when an image of that name is there already; it is never deleted.
  void repair() const;

  // The pair's image is in "rejected" and its document still here: setting it aside was cut
  // between the two moves (the image goes first).
  bool movedHalfway(const OutboxPair& pair) const;

  // A stored page's state by its document's file name: waiting while the document is in the
  // outbox, rejected when it lies in "rejected", else accepted. A name with a path separator is
  // not one this program wrote and counts as accepted.
  PageState stateOf(std::string_view document) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path rejected_;
};

// Nothing stands at the path, not even a dangling link.
bool pathGone(const std::filesystem::path& p);

}  // namespace qc
