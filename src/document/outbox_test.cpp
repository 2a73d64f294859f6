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
  auto path = Outbox(out.path()).writeOutbox("X", "png-1", pageWithTitle("first"));
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, out.path() / "outbox" / "X.json");
  EXPECT_EQ(filesIn(out.path() / "outbox"), (std::set<std::string>{"X.json", "X.png"}));

  ASSERT_TRUE(Outbox(out.path()).writeOutbox("X", "png-2", pageWithTitle("second")));
  EXPECT_EQ(filesIn(out.path() / "outbox"), (std::set<std::string>{"X.json", "X.png"}));
  EXPECT_NE(readFile(*path, 1000)->find("second"), std::string::npos);
  EXPECT_EQ(*readFile(out.path() / "outbox" / "X.png", 1000), "png-2");
}

TEST(Outbox, FailedWritesLeaveNoDocument) {
  testing::TempDir out;
  // The document's name is taken by a folder: the image is written, the document is not.
  fs::create_directories(out.path() / "outbox" / "Y.json" / "inside");
  EXPECT_FALSE(Outbox(out.path()).writeOutbox("Y", "png", pageWithTitle("t")));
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
    EXPECT_FALSE(Outbox(ro.path()).writeOutbox("Z", "png", pageWithTitle("t")));
    EXPECT_TRUE(filesIn(locked).empty());
  }
  fs::remove(locked / "probe");
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);

  // An output folder that is a file.
  testing::TempDir f;
  ASSERT_TRUE(writeFileAtomic(f.path() / "file", "x"));
  EXPECT_FALSE(Outbox(f.path() / "file").writeOutbox("Z", "png", pageWithTitle("t")));
}

TEST(Outbox, RejectedPairMovesAsideWithTheAnswer) {
  testing::TempDir out;
  // A Korean name, as the screenshots it comes from may have.
  auto json = *Outbox(out.path()).writeOutbox("거절", "png", pageWithTitle("t"));
  Outbox(out.path())
      .rejectPair(json, out.path() / "outbox" / pathFromUTF8("거절.png"), R"({"error":"bad page"})");
  EXPECT_EQ(filesIn(out.path() / "outbox"), (std::set<std::string>{"rejected"}));
  EXPECT_EQ(filesIn(out.path() / "outbox" / "rejected"),
            (std::set<std::string>{"거절.json", "거절.png", "거절.error.json"}));
  EXPECT_EQ(*readFile(out.path() / "outbox" / "rejected" / pathFromUTF8("거절.error.json"), 100),
            R"({"error":"bad page"})");

  // A pair whose image is already gone: the rest still happens.
  auto lone = *Outbox(out.path()).writeOutbox("S", "png", pageWithTitle("t"));
  fs::remove(out.path() / "outbox" / "S.png");
  Outbox(out.path()).rejectPair(lone, out.path() / "outbox" / "S.png", "");
  EXPECT_TRUE(fs::exists(out.path() / "outbox" / "rejected" / "S.json"));
  EXPECT_TRUE(fs::exists(out.path() / "outbox" / "rejected" / "S.error.json"));
}

// A page's state is read from where its document lies; a name that reaches outside the outbox is
// never looked up there, however the folders around it look.
TEST(Outbox, PageStateFollowsWhereTheDocumentLies) {
  testing::TempDir out;
  const Outbox outbox(out.path());
  ASSERT_TRUE(outbox.writeOutbox("waits", "png", pageWithTitle("t")));
  auto refused = *outbox.writeOutbox("refused", "png", pageWithTitle("t"));
  outbox.rejectPair(refused, outbox.dir() / "refused.png", "{}");
  ASSERT_TRUE(writeFileAtomic(out.path() / "beside.json", "{}"));
  const struct {
    std::string document;
    PageState state;
  } cases[] = {
      {"waits.json", PageState::waiting},
      {"refused.json", PageState::rejected},
      {"sent.json", PageState::accepted},  // deleted after the server took it
      {"../beside.json", PageState::accepted},
      {"..\\beside.json", PageState::accepted},
      {"rejected/refused.json", PageState::accepted},
  };
  for (const auto& c : cases) EXPECT_EQ(outbox.stateOf(c.document), c.state) << c.document;
  EXPECT_EQ(outbox.count(), 1);
  ASSERT_EQ(outbox.pending().size(), 1u);
  EXPECT_EQ(outbox.pending()[0].name, "waits.json");
  EXPECT_EQ(outbox.pending()[0].image, outbox.dir() / "waits.png");
}

}  // namespace
}  // namespace qc
