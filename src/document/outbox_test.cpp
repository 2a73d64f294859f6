#include "document/outbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/files.h"
#include "base/paths.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(pathText(e.path().filename()));
  return names;
}

PageJSON pageWithTitle(const std::string& title) {
  PageJSON p;
  p.schema = "quillmaren.lfg-snapshot/1";
  ListingJSON l;
  l.title = title;
  p.listings = {l};
  return p;
}

TEST(Outbox, PairIsWrittenAndReplaced) {
  testing::TempDir out;
  auto path = writeOutbox(out.path(), "X", "png-1", pageWithTitle("first"));
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, out.path() / "outbox" / "X.json");
  EXPECT_EQ(filesIn(out.path() / "outbox"), (std::set<std::string>{"X.json", "X.png"}));

  ASSERT_TRUE(writeOutbox(out.path(), "X", "png-2", pageWithTitle("second")));
  EXPECT_EQ(filesIn(out.path() / "outbox"), (std::set<std::string>{"X.json", "X.png"}));
  EXPECT_NE(readFile(*path, 1000)->find("second"), std::string::npos);
  EXPECT_EQ(*readFile(out.path() / "outbox" / "X.png", 1000), "png-2");
}

TEST(Outbox, FailedWritesLeaveNoDocument) {
  testing::TempDir out;
  // The document's name is taken by a folder: the image is written, the document is not.
  fs::create_directories(out.path() / "outbox" / "Y.json" / "inside");
  EXPECT_FALSE(writeOutbox(out.path(), "Y", "png", pageWithTitle("t")));
  EXPECT_TRUE(fs::is_directory(out.path() / "outbox" / "Y.json"));
  EXPECT_FALSE(fs::exists(out.path() / "outbox" / "Y.json.tmp"));

  // A folder that cannot be written to. Root ignores the permissions, and Windows keeps no such
  // bits for folders, so only check where a probe file cannot be created either.
  testing::TempDir ro;
  const fs::path locked = ro.path() / "outbox";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (!std::ofstream(locked / "probe")) {
    EXPECT_FALSE(writeOutbox(ro.path(), "Z", "png", pageWithTitle("t")));
    EXPECT_TRUE(filesIn(locked).empty());
  }
  fs::remove(locked / "probe");
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);

  // An output folder that is a file.
  testing::TempDir f;
  ASSERT_TRUE(writeFileAtomic(f.path() / "file", "x"));
  EXPECT_FALSE(writeOutbox(f.path() / "file", "Z", "png", pageWithTitle("t")));
}

TEST(Outbox, RejectedPairMovesAsideWithTheAnswer) {
  testing::TempDir out;
  // A Korean name, as the screenshots it comes from may have.
  auto json = *writeOutbox(out.path(), "거절", "png", pageWithTitle("t"));
  rejectPair(json, out.path() / "outbox" / pathFromUTF8("거절.png"), R"({"error":"bad page"})");
  EXPECT_EQ(filesIn(out.path() / "outbox"), (std::set<std::string>{"rejected"}));
  EXPECT_EQ(filesIn(out.path() / "outbox" / "rejected"),
            (std::set<std::string>{"거절.json", "거절.png", "거절.error.json"}));
  EXPECT_EQ(*readFile(out.path() / "outbox" / "rejected" / pathFromUTF8("거절.error.json"), 100),
            R"({"error":"bad page"})");

  // A pair whose image is already gone: the rest still happens.
  auto lone = *writeOutbox(out.path(), "S", "png", pageWithTitle("t"));
  fs::remove(out.path() / "outbox" / "S.png");
  rejectPair(lone, out.path() / "outbox" / "S.png", "");
  EXPECT_TRUE(fs::exists(out.path() / "outbox" / "rejected" / "S.json"));
  EXPECT_TRUE(fs::exists(out.path() / "outbox" / "rejected" / "S.error.json"));
}

}  // namespace
}  // namespace qc
