#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stop_token>
#include <thread>

#include "base/quit_signals.h"
#include "decode/png.h"
#include "ui/linux/tray/indicator_traykit.h"
#include "ui/testing/xembed_env_linux.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

// ---- icon files -------------------------------------------------------------------------------

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

struct IcoEntry {
  int side;  // 256 is written as 0, as the format wants
  std::string data;
};

std::string makeIco(const std::vector<IcoEntry>& entries) {
  std::string ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const IcoEntry& e : entries) {
    ico += static_cast<char>(e.side == 256 ? 0 : e.side);
    ico += static_cast<char>(e.side == 256 ? 0 : e.side);
    ico += '\0';
    ico += '\0';
    put16(ico, 1);
    put16(ico, 32);
    put32(ico, static_cast<std::uint32_t>(e.data.size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const IcoEntry& e : entries) ico += e.data;
  return ico;
}

std::string pngOfSide(int side, std::uint8_t red) {
  Image img(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      img.set(x, y, red, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200);
  return encodePNG(img).value();
}

// A 32-bit bitmap entry; pixels given top-down as RGBA, stored bottom-up as BGRA with the mask.
std::string makeDib(int w, int h, const std::vector<std::uint32_t>& rgbaTopDown,
                    const std::string& mask = {}) {
  std::string d;
  put32(d, 40);
  put32(d, static_cast<std::uint32_t>(w));
  put32(d, static_cast<std::uint32_t>(h * 2));
  put16(d, 1);
  put16(d, 32);
  for (int i = 0; i < 6; ++i) put32(d, 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = rgbaTopDown[static_cast<std::size_t>(y * w + x)];
      d += static_cast<char>(p >> 8 & 0xff);   // blue
      d += static_cast<char>(p >> 16 & 0xff);  // green
      d += static_cast<char>(p >> 24 & 0xff);  // red
      d += static_cast<char>(p & 0xff);        // alpha
    }
  }
  d += mask.empty() ? std::string(static_cast<std::size_t>((w + 31) / 32 * 4 * h), '\0') : mask;
  return d;
}

std::uint32_t pixel(const Image& img, int x, int y) {
  const std::uint8_t* p = img.row(y) + x * 4;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

TEST(IcoToPNG, TakesTheLargestEntryAndGivesItsPNGBytesUnchanged) {
  std::string small = pngOfSide(16, 1), big = pngOfSide(256, 2), mid = pngOfSide(48, 3);
  auto png = icoToPNG(makeIco({{16, small}, {256, big}, {48, mid}}));
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(*png, big);
}

TEST(IcoToPNG, ConvertsA32BitBitmapBottomUpAndFromBGRA) {
  // Row order and channel order are where a converter goes wrong: four distinct pixels.
  std::vector<std::uint32_t> px = {0xff000080, 0x00ff00ff, 0x0000ff40, 0x10203001};
  auto png = icoToPNG(makeIco({{2, makeDib(2, 2, px)}}));
  ASSERT_TRUE(png) << png.error().message();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width(), 2);
  ASSERT_EQ(img->height(), 2);
  EXPECT_EQ(pixel(*img, 0, 0), px[0]);
  EXPECT_EQ(pixel(*img, 1, 0), px[1]);
  EXPECT_EQ(pixel(*img, 0, 1), px[2]);
  EXPECT_EQ(pixel(*img, 1, 1), px[3]);
}

TEST(IcoToPNG, BitmapWithoutAlphaTakesTransparencyFromItsMask) {
  // Alpha all zero; the mask (bottom row first, 4 bytes a row) marks the top-left pixel
  // transparent.
  std::vector<std::uint32_t> px = {0x11223300, 0x44556600, 0x77889900, 0xaabbcc00};
  std::string mask = std::string("\x00\x00\x00\x00", 4) + std::string("\x80\x00\x00\x00", 4);
  auto png = icoToPNG(makeIco({{2, makeDib(2, 2, px, mask)}}));
  ASSERT_TRUE(png) << png.error().message();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img);
  EXPECT_EQ(pixel(*img, 0, 0), 0x11223300u);
  EXPECT_EQ(pixel(*img, 1, 0), 0x445566ffu);
  EXPECT_EQ(pixel(*img, 0, 1), 0x778899ffu);
  EXPECT_EQ(pixel(*img, 1, 1), 0xaabbccffu);
}

TEST(IcoToPNG, RefusesDamagedOrUnsupportedFiles) {
  std::string good = makeIco({{16, pngOfSide(16, 9)}});
  std::string pointsPastEnd = good;
  pointsPastEnd[6 + 12] = '\x7f';  // offset far beyond the end
  std::string sizeWraps = good;
  for (int i = 8; i < 12; ++i)
    sizeWraps[static_cast<std::size_t>(6 + i)] = '\xff';  // offset + size overflows
  std::string dib8 = makeDib(2, 2, {0, 0, 0, 0});
  dib8[14] = 8;
  std::string truncatedDib = makeDib(4, 4, std::vector<std::uint32_t>(16, 0)).substr(0, 60);
  std::string brokenPNG = pngOfSide(16, 9);
  brokenPNG.resize(brokenPNG.size() / 2);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"a cursor file", std::string("\0\0\2\0\1\0", 6)},
      {"no images", std::string("\0\0\1\0\0\0", 6)},
      {"directory cut short", good.substr(0, 12)},
      {"image past the end", pointsPastEnd},
      {"size overflows", sizeWraps},
      {"8-bit bitmap", makeIco({{2, dib8}})},
      {"bitmap pixels cut short", makeIco({{4, truncatedDib}})},
      {"broken PNG", makeIco({{16, brokenPNG}})},
  };
  for (const Case& c : cases) {
    auto png = icoToPNG(c.bytes);
    EXPECT_FALSE(png) << c.what;
    if (!png) {
      EXPECT_TRUE(png.error().message().starts_with("icon: ")) << c.what << ": " << png.error().message();
    }
  }
}

// ---- headless kit ------------------------------------------------------------------------------

TEST(HeadlessTrayKit, ReadyAtOnceAndQuitFromAnotherThreadEndsRunWithOneExit) {
  HeadlessTrayKit kit;
  std::atomic<int> ready{0}, exits{0};
  std::thread quitter;
  auto runner = std::this_thread::get_id();
  std::thread::id exitThread;
  kit.run(
      [&] {
        ++ready;
        quitter = std::thread([&] {
          kit.quit();
          kit.quit();
        });
      },
      [&] {
        ++exits;
        exitThread = std::this_thread::get_id();
      });
  quitter.join();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(exitThread, runner);
}

TEST(HeadlessTrayKit, QuitBeforeRunStillRunsReadyThenExit) {
  HeadlessTrayKit kit;
  std::string order;
  kit.quit();
  kit.run([&] { order += "ready "; }, [&] { order += "exit"; });
  EXPECT_EQ(order, "ready exit");
}

std::atomic<int> gTestHandlerCalls{0};
void testHandler(int) { ++gTestHandlerCalls; }

// SIGINT and SIGTERM, raised from another thread once the kit is ready, end its loop (run
// through runKit with the program's stop signal) with one exit callback: the program's one owner
// of the signals turns them into the stop request, and the kit quits on it. Afterwards the handler
// the process had before is back and gets the signal.
template <class Kit>
void expectSignalsEndRunLikeQuit() {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // The test's own handler stands for whatever the process had before; it also keeps the test
    // process alive if the signal was not caught.
    struct sigaction mine {
    }, before{};
    mine.sa_handler = testHandler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(sig, &mine, &before), 0);
    gTestHandlerCalls = 0;

    {
      std::stop_source quit;
      QuitOnSignals signals(quit);
      Kit kit;
      std::atomic<int> exits{0};
      std::thread raiser;
      runKit(
          kit, quit.get_token(), [&] { raiser = std::thread([sig] { ::raise(sig); }); }, [&] { ++exits; });
      raiser.join();
      EXPECT_EQ(exits, 1);
      EXPECT_EQ(gTestHandlerCalls, 0) << "the signal was not caught";
    }

    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &testHandler);
    ::raise(sig);
    EXPECT_EQ(gTestHandlerCalls, 1);
    ::sigaction(sig, &before, nullptr);
  }
}

TEST(HeadlessTrayKit, SigintAndSigtermEndRunLikeQuitAndThePreviousHandlersComeBack) {
  expectSignalsEndRunLikeQuit<HeadlessTrayKit>();
}

TEST(HeadlessTrayKit, RegisterOnRunsTheLoopOnItsOwnThreadUntilQuit) {
  std::atomic<int> ready{0}, exits{0};
  {
    HeadlessTrayKit kit;
    std::promise<void> readied;
    kit.registerOn(
        [&] {
          ++ready;
          readied.set_value();
        },
        [&] { ++exits; });
    readied.get_future().wait();
    kit.quit();
  }
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(exits, 1);
}

TEST(HeadlessTrayKit, SettersKeepTheirValues) {
  HeadlessTrayKit kit;
  kit.setTooltip("오늘 3장");
  kit.setTitle("");
  int watch = kit.addItem("감시", "Screenshots 폴더 감시 시작", [] {});
  kit.addSeparator();
  int quit = kit.addItem("종료", "Companion 종료", [] {});
  kit.setEnabled(watch, false);
  kit.setEnabled(99, false);  // unknown ids are ignored
  auto items = kit.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(kit.tooltip(), "오늘 3장");
  EXPECT_FALSE(items[0].enabled);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[2].id, quit);
  EXPECT_EQ(items[2].tooltip, "Companion 종료");
}

// ---- desktop kit --------------------------------------------------------------------------------

class IndicatorTrayKitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(testenv::startPrivateDesktopOnce(), "");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(IndicatorTrayKitTest, ServesItsSettersAndClicksFromOtherThreadsAndQuitsOnce) {
  IndicatorTrayKit kit;
  const std::string png = pngOfSide(256, 7);
  const std::string ico = makeIco({{256, png}});
  const auto gtkThread = std::this_thread::get_id();
  std::atomic<int> ready{0}, exits{0}, watchClicks{0}, stopClicks{0}, leftClicks{0};
  std::atomic<bool> clickOnGtkThread{true}, exitOnGtkThread{false};
  std::string folder;
  std::thread worker;

  kit.run(
      [&] {
        ++ready;
        kit.setIcon(ico);
        kit.setTitle("");
        worker = std::thread([&] {
          // Whatever fails below, the loop must end.
          struct QuitAtEnd {
            IndicatorTrayKit& kit;
            ~QuitAtEnd() { kit.quit(); }
          } quitAtEnd{kit};
          // Everything from here on comes from a thread that is not GTK's.
          kit.setTooltip("Quillmaren Companion v0.11.4 — 감시 중");
          auto onGtk = [&](auto fn) {
            if (std::this_thread::get_id() != gtkThread) clickOnGtkThread = false;
            fn();
          };
          int watch =
              kit.addItem("감시", "Screenshots 폴더 감시 시작", [&] { onGtk([&] { ++watchClicks; }); });
          int stop = kit.addItem("중단", "감시 중단", [&] { onGtk([&] { ++stopClicks; }); });
          kit.addSeparator();
          int quit = kit.addItem("종료", "Companion 종료", [&] { kit.quit(); });
          kit.setEnabled(watch, false);

          testenv::onGtkThread([&] {
            GtkWidget* w = kit.itemWidget(watch);
            GtkWidget* s = kit.itemWidget(stop);
            ASSERT_NE(w, nullptr);
            ASSERT_NE(s, nullptr);
            ASSERT_NE(kit.itemWidget(quit), nullptr);
            EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(w)), "감시");
            gchar* tip = gtk_widget_get_tooltip_text(w);
            EXPECT_STREQ(tip, "Screenshots 폴더 감시 시작");
            g_free(tip);
            EXPECT_FALSE(gtk_widget_get_sensitive(w));
            EXPECT_TRUE(gtk_widget_get_sensitive(s));
            EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(kit.itemWidget(3)));
            // A disabled item's click is not delivered, an enabled one's is.
            gtk_menu_item_activate(GTK_MENU_ITEM(w));
            gtk_menu_item_activate(GTK_MENU_ITEM(s));
          });
          EXPECT_EQ(watchClicks, 0);
          EXPECT_EQ(stopClicks, 1);

          kit.setEnabled(watch, true);
          kit.setEnabled(stop, false);
          testenv::onGtkThread([&] {
            EXPECT_TRUE(gtk_widget_get_sensitive(kit.itemWidget(watch)));
            EXPECT_FALSE(gtk_widget_get_sensitive(kit.itemWidget(stop)));
            gtk_menu_item_activate(GTK_MENU_ITEM(kit.itemWidget(watch)));
            // The tooltip is what the indicator's title carries while the title is empty.
            EXPECT_EQ(kit.indicatorTitle(), "Quillmaren Companion v0.11.4 — 감시 중");
          });
          EXPECT_EQ(watchClicks, 1);

          // The icon image was written from the icon file's 256 x 256 entry.
          EXPECT_EQ(readAll(kit.iconFile()), png);
          folder = kit.iconFolder();

          // No StatusNotifierItem host runs on the private bus: the XEmbed fallback icon comes,
          // with the tooltip, and a left click runs the replaced action.
          ASSERT_TRUE(testenv::waitOnGtkThread([&] { return kit.fallbackIcon() != nullptr; }));
          kit.setLeftClick([&] { ++leftClicks; });
          testenv::onGtkThread([&] {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gchar* tip = gtk_status_icon_get_tooltip_text(kit.fallbackIcon());
            G_GNUC_END_IGNORE_DEPRECATIONS
            EXPECT_STREQ(tip, "Quillmaren Companion v0.11.4 — 감시 중");
            g_free(tip);
            g_signal_emit_by_name(kit.fallbackIcon(), "activate");
          });
          EXPECT_EQ(leftClicks, 1);

          // "종료" quits through the kit from the GTK thread; a second quit from here changes nothing.
          testenv::onGtkThread([&] { gtk_menu_item_activate(GTK_MENU_ITEM(kit.itemWidget(quit))); });
          kit.quit();
        });
      },
      [&] {
        ++exits;
        exitOnGtkThread = std::this_thread::get_id() == gtkThread;
      });
  worker.join();

  EXPECT_EQ(ready, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(exitOnGtkThread);
  EXPECT_TRUE(clickOnGtkThread);
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder)) << "the icon folder outlived the kit's quit";
  // Setters after quit are kept and touch nothing.
  kit.setTooltip("after");
  kit.setEnabled(1, false);
}

TEST_F(IndicatorTrayKitTest, RegisteredOnARunningLoopItsQuitEndsThatLoop) {
  IndicatorTrayKit kit;
  std::atomic<int> ready{0}, exits{0};
  kit.registerOn([&] { ++ready; }, [&] { ++exits; });
  EXPECT_EQ(ready, 0) << "registerOn must return before the callbacks run";
  std::thread quitter([&] {
    EXPECT_TRUE(testenv::waitOnGtkThread([&] { return ready.load() == 1; }));
    kit.quit();
  });
  gtk_main();  // the loop of its owner; the kit's quit ends it
  quitter.join();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(exits, 1);
}

TEST_F(IndicatorTrayKitTest, SigintAndSigtermEndItsLoopLikeQuit) {
  expectSignalsEndRunLikeQuit<IndicatorTrayKit>();
}

TEST_F(IndicatorTrayKitTest, SettingACheckMarkIsNeverAClickAndAClickIsOne) {
  // GTK emits "activate" on a check item whenever its mark is set, also by the kit itself. Counted
  // as a click, an owner that answers a click by setting the mark (as the tray does) toggles
  // for ever. This runs on the distribution's GLib, whose signal matching differs by version.
  IndicatorTrayKit kit;
  std::atomic<int> clicks{0};
  std::atomic<bool> kept{false};
  std::atomic<int> item{0};
  std::thread worker;
  kit.run(
      [&] {
        worker = std::thread([&] {
          struct QuitAtEnd {
            IndicatorTrayKit& kit;
            ~QuitAtEnd() { kit.quit(); }
          } quitAtEnd{kit};
          item = kit.addCheckItem("로그인할 때 시작", "", false, [&] {
            ++clicks;
            kept = !kept;
            kit.setChecked(item, kept);
          });
          // Everything the kit has posted so far has run (its work runs at default priority,
          // ahead of plain idle calls, which a runaway toggle would starve).
          auto settle = [] {
            for (int i = 0; i < 5; ++i) testenv::onGtkThread([] {}, G_PRIORITY_DEFAULT);
          };
          auto active = [&] {
            bool on = false;
            testenv::onGtkThread(
                [&] {
                  GtkWidget* w = kit.itemWidget(item);
                  on = w != nullptr && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
                },
                G_PRIORITY_DEFAULT);
            return on;
          };
          settle();
          testenv::onGtkThread([&] { ASSERT_NE(kit.itemWidget(item), nullptr); }, G_PRIORITY_DEFAULT);

          // Marks set by the owner show and click nothing.
          for (bool on : {true, false, true, false}) {
            kept = on;
            kit.setChecked(item, on);
            settle();
            ASSERT_EQ(clicks, 0) << "setting the mark counted as a click";
            EXPECT_EQ(active(), on);
          }

          // Each click of the GTK item is one click, and the mark ends where the owner put it.
          for (int n = 1; n <= 2; ++n) {
            testenv::onGtkThread([&] { gtk_menu_item_activate(GTK_MENU_ITEM(kit.itemWidget(item))); },
                                 G_PRIORITY_DEFAULT);
            settle();
            ASSERT_EQ(clicks, n);
            EXPECT_EQ(active(), n == 1);
          }
        });
      },
      [] {});
  worker.join();
  EXPECT_EQ(clicks, 2);
}

TEST(HeadlessTrayKit, SettingACheckMarkIsNeverAClick) {
  HeadlessTrayKit kit;
  int clicks = 0;
  const int item = kit.addCheckItem("로그인할 때 시작", "", false, [&] { ++clicks; });
  kit.setChecked(item, true);
  kit.setChecked(item, false);
  kit.setChecked(item, true);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(kit.items().at(0).checked);
}

TEST_F(IndicatorTrayKitTest, UnreadableIconKeepsThePreviousOne) {
  IndicatorTrayKit kit;
  const std::string png = pngOfSide(256, 5);
  kit.setIcon(makeIco({{256, png}}));
  std::string first = kit.iconFile();
  kit.setIcon("not an icon");
  EXPECT_EQ(kit.iconFile(), first);
  EXPECT_EQ(readAll(first), png);
}

}  // namespace
}  // namespace qc
