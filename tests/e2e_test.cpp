// The real programs together: quillmaren-devserver with its OCR on a free loopback port,
// screenshots drawn by shotgen, and the companion's file road, all in a temporary folder. Runs
// inside a private D-Bus session with an unlocked keyring (with_keyring.sh), where the companion
// keeps its device key.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "decode/png.h"
#include "generate.h"
#include "testing/run.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A devserver of our own, stopped with SIGTERM when the test ends.
class DevServerProcess {
 public:
  // Asks for port 0 and learns the real one from the port file, so tests running side by side
  // never share a port. The `faults` arguments go after the fixed ones. When the spawn fails or no
  // port turns up in time, port_ stays 0 and ok() is false, which each test checks before it uses
  // the server.
  DevServerProcess(const fs::path& dir, const std::vector<std::string>& faults = {}) {
    fs::create_directories(dir);
    fs::path portFile = dir / "port";
    std::vector<std::string> args = {(fs::path(QC_BIN_DIR) / "quillmaren-devserver").string(),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     portFile.string(),
                                     "--data",
                                     (dir / "data").string(),
                                     "--workers",
                                     "2",
                                     "--quiet"};
    args.insert(args.end(), faults.begin(), faults.end());
    // argv points into the strings of `args`, so `args` must not grow or change from here until
    // the spawn. The closing null pointer is how posix_spawn finds the end of the array.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A named string, because envp keeps a pointer to its characters until the spawn. The child
    // gets this test's whole environment plus this one setting.
    std::string limit = "OMP_THREAD_LIMIT=1";
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(limit.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the order they were added: descriptor 1 is opened on server.log first,
    // then descriptor 2 becomes a copy of it. The other way round, standard error would still go
    // to the test's own output.
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // At most 200 rounds of 50 ms, so about 10 seconds. A port file that exists but is still empty
    // counts as not ready, as the server may have created it without having written the number
    // yet.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (auto p = readFile(portFile, 64); p && !p->empty()) {
        port_ = std::stoi(*p);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    dataDir_ = dir / "data";
  }
  ~DevServerProcess() {
    // The wait reaps the child and holds the test until the server has really gone. The server is
    // a local of the test body, so this happens before the fixture removes the temporary folder
    // the server writes to.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int ws = 0;
      ::waitpid(pid_, &ws, 0);
    }
  }
  bool ok() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Without an answer this is a null JSON value. Looking up a count in it gives null again, so the
  // comparison in the test fails instead of crashing.
  json state() const {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/control/state");
    return r ? json::parse(r->body) : json();
  }
  // Reads the server's snapshot folder directly rather than asking over HTTP. A folder that does
  // not exist yet only sets `ec` and gives an empty list. The order is that of the directory, not
  // of the uploads, so callers find a document by its image's file name.
  std::vector<json> accepted() const {
    std::vector<json> docs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataDir_ / "snapshots", ec)) {
      if (e.path().extension() == ".json") docs.push_back(json::parse(*readFile(e.path(), 1 << 20)));
    }
    return docs;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  fs::path dataDir_;
};

// The page is kept beside the name of the file it was drawn into, as the truth the uploaded
// document is compared with.
struct Shot {
  std::string name;
  shotgen::Page page;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    fs::create_directories(shots_);
    fs::copy_file(fs::path(QC_BIN_DIR) / "quillmaren-companion", app_ / "quillmaren-companion");
    // A fatal failure in SetUp keeps the test body from running, so drawShots can dereference
    // font_ without a check.
    auto path = shotgen::findKoreanFont();
    ASSERT_TRUE(path);
    auto f = shotgen::TextRenderer::open(*path);
    ASSERT_TRUE(f);
    font_ = std::move(*f);
  }

  // Pages of one search, drawn into the Screenshots folder.
  std::vector<Shot> drawShots(std::vector<std::pair<std::int64_t, std::int64_t>> sizes, int rows,
                              double textOnly) {
    std::vector<Shot> out;
    for (size_t i = 0; i < sizes.size(); ++i) {
      // The seed is the same for every page and only the index passed to generatePage differs,
      // which makes them pages of one search and the same on every run.
      shotgen::PageOptions o{.width = sizes[i].first,
                             .height = sizes[i].second,
                             .seed = 77,
                             .rows = rows,
                             .textOnlyShare = textOnly};
      // The index completes the six-digit time: page 0 becomes WoWScrnShot_050124_210300.png and
      // page 2 ends in 210302. That holds for up to ten pages.
      Shot s{"WoWScrnShot_050124_21030" + std::to_string(i) + ".png",
             shotgen::generatePage(o, static_cast<int>(i))};
      EXPECT_TRUE(writeFileAtomic(shots_ / s.name, *encodePNG(shotgen::drawPage(s.page, *font_))));
      out.push_back(std::move(s));
    }
    return out;
  }

  // Every call in a test gets the same output folder, so a second run meets the processed record
  // and the outbox that the first one left.
  testing::RunResult companion(const std::string& url, const std::vector<std::string>& args) {
    return testing::runProgram(
        app_ / "quillmaren-companion", args, dir_.path(),
        {{"OUTPUT_DIR", out_.string()}, {"QUILLMAREN_URL", url}, {"WOW_SCREENSHOTS_DIR", shots_.string()}},
        {"SAVE_RAW", "DELETE_SNAPSHOTS"});
  }

  std::vector<std::string> shotArgs(const std::vector<Shot>& shots) {
    std::vector<std::string> args;
    for (const auto& s : shots) args.push_back((shots_ / s.name).string());
    return args;
  }

  // Counts one per pair, by its .json file: a folder with a.json, a.png and a.error.json gives 1.
  // It does not go into subfolders, so pairs in outbox/rejected are not counted for outbox, and a
  // missing folder gives 0.
  size_t pairsIn(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      n += e.is_regular_file() && name.ends_with(".json") && !name.ends_with(".error.json");
    }
    return n;
  }

  std::string log() { return testing::slurp(out_ / "companion.log"); }

  // Must stay ahead of the paths below, which are built from it: members are initialised in the
  // order they are declared.
  testing::TempDir dir_;
  fs::path app_ = dir_ / "app", shots_ = dir_ / "Screenshots", out_ = dir_ / "output";
  std::unique_ptr<shotgen::TextRenderer> font_;
};

// The page document's listing for a row with a decoded block: every value the block carries.
void expectDecodedListing(const json& l, const Data& d) {
  // value() falls back to its second argument when the key is absent, so a zero or empty field
  // passes whether it is written as such or left out. The age is stricter: its fallback is -1, so
  // an age of 0 has to be present.
  EXPECT_EQ(l.value("guid", ""), d.GUID);
  EXPECT_EQ(l.value("activityId", 0), d.ActivityID);
  EXPECT_EQ(l.value("moreActivities", 0), d.ExtraActivities);
  EXPECT_EQ(l.value("leader", ""), d.Leader);
  EXPECT_FALSE(l.contains("leaderConf"));
  EXPECT_EQ(l.value("faction", ""), d.Faction == 0 ? "horde" : "alliance");
  EXPECT_EQ(l.value("minIlvl", 0), d.ReqIlvl);
  std::vector<std::string> flags;
  // The names are compared in this order, so Flags 9 (1 + 8) must give autoAccept and then
  // newPlayerFriendly. A bit outside these three adds no name to the expected list.
  for (auto [bit, name] : {std::pair{1, "autoAccept"}, {4, "crossFaction"}, {8, "newPlayerFriendly"}}) {
    if (d.Flags & bit) flags.push_back(name);
  }
  EXPECT_EQ(l.value("flags", std::vector<std::string>{}), flags);
  EXPECT_EQ(l.value("playstyle", 0), d.Playstyle);
  EXPECT_EQ(l.value("age", -1), d.Age);
  // The remainder turns 255 into 0 and leaves smaller counts alone: {2, 1, 255} in the block must
  // arrive as [2, 1, 0].
  EXPECT_EQ(l.value("roles", std::vector<std::int64_t>{}),
            (std::vector<std::int64_t>{d.Roles[0] % 255, d.Roles[1] % 255, d.Roles[2] % 255}));
  json members = json::array();
  for (const Member& m : d.List) {
    // SpecID wins when it is positive; otherwise the entry carries Spec.
    std::int64_t spec = m.SpecID > 0 ? m.SpecID : m.Spec;
    // The leader's entry has five elements, the last one marking it. The size check below
    // therefore never merges another member into it, even one with the same class, spec and role.
    if (m.Leader) {
      members.push_back({m.ClassID, spec, m.Role, 1, 1});
      continue;
    }
    bool merged = false;
    for (auto& e : members) {
      // Equal members share one entry whose fourth element counts them: two with class C, spec S
      // and role R become [C, S, R, 2], at the place where the first one stood.
      if (e.size() == 4 && e[0] == m.ClassID && e[1] == spec && e[2] == m.Role) {
        e[3] = e[3].get<int>() + 1, merged = true;
        break;
      }
    }
    if (!merged) members.push_back({m.ClassID, spec, m.Role, 1});
  }
  EXPECT_EQ(l.value("members", json::array()), members);
}

// Titles (always the OCR's reading) and leaders of rows without a block (the OCR's too) that
// came out exactly as drawn.
struct OcrScore {
  int titles = 0, titlesRight = 0, leaders = 0, leadersRight = 0;
};

TEST_F(EndToEnd, EveryPageIsAcceptedWithItsDecodedFields) {
  DevServerProcess server(dir_ / "server");
  ASSERT_TRUE(server.ok()) << testing::slurp(dir_ / "server" / "server.log");
  auto shots = drawShots({{1920, 1080}, {2560, 1440}, {1920, 1080}}, 4, 0.3);
  auto run = companion(server.url(), shotArgs(shots));
  EXPECT_EQ(run.status, 0) << run.out << run.err;

  // Every page accepted, nothing left behind.
  auto docs = server.accepted();
  ASSERT_EQ(docs.size(), shots.size()) << log();
  EXPECT_EQ(pairsIn(out_ / "outbox"), 0u) << log();
  for (const auto& s : shots) EXPECT_FALSE(fs::exists(shots_ / s.name)) << s.name;

  // The processed record names every screenshot with its page, rows, fingerprint and pair.
  json processed = json::parse(testing::slurp(out_ / "processed.json"));
  OcrScore score;
  for (const auto& s : shots) {
    SCOPED_TRACE(s.name);
    // Indexing adds a null entry for a screenshot missing from the record, and reading a field of
    // that null then throws, which fails the test.
    const json& rec = processed[s.name];
    EXPECT_EQ(rec["page"], s.page.header.Page);
    EXPECT_EQ(rec["rows"], s.page.rows.size());
    EXPECT_EQ(rec["sha256"].get<std::string>().size(), 64u);
    // The last four characters, ".png", are replaced: WoWScrnShot_050124_210300.png is recorded
    // with WoWScrnShot_050124_210300.json.
    EXPECT_EQ(rec["outbox"], s.name.substr(0, s.name.size() - 4) + ".json");
    EXPECT_EQ(rec["view"]["w"], shotgen::panelWidth(*s.page.shot.panel));

    const json* doc = nullptr;
    for (const auto& d : docs)
      if (d["image"]["file"] == s.name) doc = &d;
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ((*doc)["image"]["sha256"], rec["sha256"]);
    const Header& h = s.page.header;
    const json& cap = (*doc)["capture"];
    EXPECT_EQ(cap["snapshotId"], std::to_string(h.TakenAt) + "-" + std::to_string(h.RunID));
    EXPECT_EQ(cap["takenAt"], formatRFC3339Local(h.TakenAt));
    EXPECT_EQ(cap["page"], h.Page);
    EXPECT_EQ(cap["pages"], h.Pages);
    EXPECT_EQ(cap["total"], h.Total);
    EXPECT_EQ(cap["firstIndex"], h.FirstIdx);
    EXPECT_EQ(cap["source"], "panel");
    EXPECT_EQ(cap["realm"], h.Realm);
    EXPECT_EQ(cap["locale"], h.Locale);
    EXPECT_EQ(cap["build"], h.Build);
    EXPECT_EQ((*doc)["client"]["addon"], h.Version);

    const json& listings = (*doc)["listings"];
    ASSERT_EQ(listings.size(), s.page.rows.size());
    for (size_t i = 0; i < listings.size(); ++i) {
      SCOPED_TRACE("slot " + std::to_string(i + 1));
      const json& l = listings[i];
      const shotgen::GeneratedRow& truth = s.page.rows[i];
      EXPECT_EQ(l["slot"], i + 1);
      // A row with a block must match exactly and carries no status. A row without one has only
      // what the OCR read, so its leader is scored instead of asserted; the title is scored for
      // both kinds.
      if (truth.block) {
        EXPECT_FALSE(l.contains("status")) << l.dump();
        expectDecodedListing(l, truth.data);
        EXPECT_EQ((*doc)["activities"][std::to_string(truth.data.ActivityID)]["name"], truth.data.Activity);
      } else {
        EXPECT_EQ(l.value("status", ""), "none");
        ++score.leaders;
        score.leadersRight += l.value("leader", "") == truth.text.leader;
      }
      ++score.titles;
      score.titlesRight += l.value("title", "") == truth.text.title;
    }
  }
  // OCR accuracy on these pages; deterministic for a given Tesseract and model. The floor sits
  // well below what was measured when it was set (titles 11 of 12), to allow another model.
  RecordProperty("titles_exact", score.titlesRight);
  RecordProperty("titles", score.titles);
  std::printf("OCR: titles exactly right %d of %d, OCR'd leaders %d of %d\n", score.titlesRight, score.titles,
              score.leadersRight, score.leaders);
  // Doubling avoids a rounded half. Of the 12 titles (3 pages of 4 rows), 6 right pass, as 12 >=
  // 12, and 5 fail, as 10 < 12.
  EXPECT_GE(score.titlesRight * 2, score.titles) << "fewer than half of the titles read exactly";

  // A second run uploads nothing more and reports the empty outbox.
  auto upload = companion(server.url(), {"--upload"});
  EXPECT_EQ(upload.status, 0);
  EXPECT_NE(upload.out.find("보냄 0 · 거절 0 · 남음 0"), std::string::npos) << upload.out;
  // Still one key after two runs of the program: the second run caused no new one to be issued.
  EXPECT_EQ(server.state()["counts"]["keys_issued"], 1);
}

// Of three pages the first is accepted, the second is answered with the limit and the third is not
// sent at all, so two pairs wait in the outbox. The 900 seconds of the server's answer appear in
// the log as 15m0s. A pause is no failure: the exit status stays 0.
TEST_F(EndToEnd, ALimitPausesUploadingAndKeepsThePairs) {
  DevServerProcess server(dir_ / "server", {"--daily-limit-after", "1", "--retry-after", "900"});
  ASSERT_TRUE(server.ok());
  auto shots = drawShots({{1920, 1080}, {1920, 1080}, {1920, 1080}}, 2, 0);
  auto run = companion(server.url(), shotArgs(shots));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(server.accepted().size(), 1u);
  EXPECT_EQ(pairsIn(out_ / "outbox"), 2u) << log();
  EXPECT_NE(log().find("업로드 멈춤: "), std::string::npos) << log();
  EXPECT_NE(log().find("15m0s 뒤 다시 보냅니다"), std::string::npos) << log();
  EXPECT_EQ(server.state()["counts"]["uploads_refused"], 1);  // the pause held back the third
}

// The fault hits the first upload, so it is the pair of shots[0] that moves to the rejected
// folder, together with the server's answer as .error.json. The second page must go through in the
// same run.
TEST_F(EndToEnd, ARefusedPairIsSetAsideAndTheRestGoes) {
  DevServerProcess server(dir_ / "server", {"--reject-next", "1"});
  ASSERT_TRUE(server.ok());
  auto shots = drawShots({{1920, 1080}, {1920, 1080}}, 2, 0);
  auto run = companion(server.url(), shotArgs(shots));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(server.accepted().size(), 1u);
  EXPECT_EQ(pairsIn(out_ / "outbox"), 0u);
  fs::path rejected = out_ / "outbox" / "rejected";
  EXPECT_EQ(pairsIn(rejected), 1u) << log();
  std::string base = shots[0].name.substr(0, shots[0].name.size() - 4);
  EXPECT_TRUE(fs::exists(rejected / (base + ".png")));
  auto answer = json::parse(testing::slurp(rejected / (base + ".error.json")), nullptr, false);
  EXPECT_EQ(answer.value("error", ""), "invalid_snapshot");
  EXPECT_NE(log().find("업로드 거절 " + base + ".json"), std::string::npos) << log();
}

// The server spends the fault on the first request that carries a valid key and answers it 401.
// The companion has to fetch a second key and carry on, so the page still arrives and the count of
// issued keys is 2.
TEST_F(EndToEnd, ARevokedKeyIsReplacedOnce) {
  DevServerProcess server(dir_ / "server", {"--revoke-next", "1"});
  ASSERT_TRUE(server.ok());
  auto shots = drawShots({{1920, 1080}}, 2, 0);
  auto run = companion(server.url(), shotArgs(shots));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(server.accepted().size(), 1u) << log();
  EXPECT_EQ(server.state()["counts"]["keys_issued"], 2);
  EXPECT_NE(log().find("서버가 기기 키를 거부했습니다 (HTTP 401 key_revoked)"), std::string::npos) << log();
}

TEST_F(EndToEnd, APermanentOcrFailureIsNotRetried) {
  // Only the first job fails: a second attempt at that screenshot would succeed.
  DevServerProcess server(dir_ / "server", {"--ocr-fail", "vision_rejected", "--ocr-fail-count", "1"});
  ASSERT_TRUE(server.ok());
  auto shots = drawShots({{1920, 1080}, {1920, 1080}}, 2, 0);
  auto run = companion(server.url(), shotArgs(shots));
  EXPECT_EQ(run.status, 0);
  json counts = server.state()["counts"];
  EXPECT_EQ(counts["ocr_jobs"], 2);  // one job per screenshot: the failed one was not tried again
  EXPECT_EQ(counts["ocr_failed"], 1);
  EXPECT_NE(log().find("실패 " + shots[0].name + ": "), std::string::npos) << log();
  EXPECT_NE(log().find("vision_rejected"), std::string::npos) << log();
  // The failed screenshot: nothing stored or recorded, the file kept. The next one went through.
  EXPECT_TRUE(fs::exists(shots_ / shots[0].name));
  // Parsed without exceptions: a missing or broken record contains nothing. The check for shots[0]
  // alone would pass on such a record; the one for shots[1] would not.
  json processed = json::parse(testing::slurp(out_ / "processed.json"), nullptr, false);
  EXPECT_FALSE(processed.contains(shots[0].name));
  EXPECT_TRUE(processed.contains(shots[1].name));
  EXPECT_EQ(server.accepted().size(), 1u);
  EXPECT_EQ(pairsIn(out_ / "outbox"), 0u);
}

// Without arguments the companion watches the Screenshots folder (headless here: no display)
// until it is told to stop: what was taken before its first run stays alone, what was taken
// while it was off is taken at start, and what arrives while it runs is taken as it comes.
TEST_F(EndToEnd, WithoutArgumentsItWatchesTheFolderUntilTerminated) {
  DevServerProcess server(dir_ / "server");
  ASSERT_TRUE(server.ok());
  const fs::path runtime = dir_ / "runtime", later = dir_ / "later";
  fs::create_directories(runtime);
  fs::create_directories(later);
  const std::map<std::string, std::string> env = {{"OUTPUT_DIR", out_.string()},
                                                  {"QUILLMAREN_URL", server.url()},
                                                  {"WOW_SCREENSHOTS_DIR", shots_.string()},
                                                  {"XDG_RUNTIME_DIR", runtime.string()}};
  auto shots = drawShots({{1920, 1080}, {1920, 1080}, {1920, 1080}}, 2, 0);
  const std::string before = shots[0].name, whileOff = shots[1].name, whileOn = shots[2].name;
  // Set an hour back so that it clearly predates the first run. The other two are moved out of the
  // folder until their turn comes.
  fs::last_write_time(shots_ / before, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::rename(shots_ / whileOff, later / whileOff);
  fs::rename(shots_ / whileOn, later / whileOn);

  // The first run ever (here one that only sends the outbox) sets the first-run time.
  auto first = testing::runProgram(app_ / "quillmaren-companion", {"--upload"}, dir_.path(), env);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // Taken while the companion was off.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fs::rename(later / whileOff, shots_ / whileOff);
  // A rename keeps the modification time, which here dates from before the first run, so it is set
  // to now. The short sleep above keeps it later than the first-run time.
  fs::last_write_time(shots_ / whileOff, fs::file_time_type::clock::now());

  // Polls for up to 1200 rounds of 100 ms, two minutes. The condition is tried once more after the
  // loop, so one that came true during the last sleep still counts.
  auto waitFor = [&](auto done) {
    for (int i = 0; i < 1200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done();
  };
  auto accepted = [&] {
    std::set<std::string> names;
    for (const auto& d : server.accepted()) names.insert(d["image"]["file"].get<std::string>());
    return names;
  };

  testing::Spawned running(app_ / "quillmaren-companion", {}, dir_.path(), env, {"SAVE_RAW", "DELETE_SNAPSHOTS"});
  ASSERT_TRUE(waitFor([&] { return accepted().count(whileOff) == 1; })) << log();
  // The third screenshot may only be dropped in after this line is logged; earlier, the pass at
  // start could pick it up and the watching would go untested.
  ASSERT_TRUE(waitFor([&] { return log().find("감시 중: " + shots_.string()) != std::string::npos; })) << log();

  // Dropped into the folder while it runs.
  fs::rename(later / whileOn, shots_ / whileOn);
  // This file still has the modification time of its drawing, before the first run, and must be
  // taken all the same because it arrived while the companion was watching.
  ASSERT_TRUE(waitFor([&] { return accepted().count(whileOn) == 1; })) << log();

  // A second start while it runs: no window to bring forward, so the message, and exit 0.
  auto second = testing::runProgram(app_ / "quillmaren-companion", {}, dir_.path(), env);
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.err.find("Quillmaren Companion 이 이미 실행 중입니다.\n작업 표시줄의 트레이 아이콘을 확인하세요."),
            std::string::npos)
      << second.out << second.err;

  // Ending on SIGTERM has to be orderly: exit status 0, with the closing message as the last line
  // of output.
  running.signal(SIGTERM);
  auto end = running.finish();
  EXPECT_EQ(end.status, 0) << end.out << end.err;
  ASSERT_GE(end.out.size(), 3u);
  EXPECT_TRUE(end.out.ends_with(" 종료\n")) << end.out;

  // Compared as a whole set, so an upload of the oldest screenshot would fail here too.
  EXPECT_EQ(accepted(), (std::set<std::string>{whileOff, whileOn}));
  EXPECT_TRUE(fs::exists(shots_ / before));
  EXPECT_FALSE(fs::exists(shots_ / whileOff));
  EXPECT_FALSE(fs::exists(shots_ / whileOn));
  json processed = json::parse(testing::slurp(out_ / "processed.json"), nullptr, false);
  EXPECT_FALSE(processed.contains(before));
  EXPECT_EQ(pairsIn(out_ / "outbox"), 0u);
}

}  // namespace
}  // namespace qc
