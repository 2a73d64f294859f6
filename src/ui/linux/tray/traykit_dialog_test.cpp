// The message box and the folder picker while the tray's GTK loop owns the main thread: they are
// called from other tasks, must show on the GTK thread, and must make their caller wait for the
// answer.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/platform.h"
#include "ui/linux/common/desktop.h"
#include "ui/linux/tray/indicator_traykit.h"
#include "ui/testing/xembed_env_linux.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

class DialogWhileTrayRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(testenv::startPrivateDesktopOnce(), "");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The program loads the dialogs as a module; here they are linked in.
    useDesktopModule(qc_desktop_module());
  }

  // The visible toplevel dialog of this type, or null.
  static GtkWidget* findDialog(GType type) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      auto* w = GTK_WIDGET(l->data);
      if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(w)) found = w;
    }
    g_list_free(all);
    return found;
  }

  // Runs the tray kit's loop on this (the main) thread; `call` runs on another thread and
  // `answer` on the GTK thread once a dialog of `type` shows, again and again until it says it
  // has answered. Returns what `call` gave back and
  // whether the call was still waiting when the dialog showed.
  struct Outcome {
    std::string result;
    bool waitedForAnswer = false;
    bool dialogSeen = false;
  };
  static Outcome runWithDialog(const std::function<std::string()>& call, GType type,
                               const std::function<bool(GtkWidget*)>& answer) {
    IndicatorTrayKit kit;
    Outcome out;
    std::atomic<bool> returned{false};
    std::thread caller, answerer;
    kit.run(
        [&] {
          caller = std::thread([&] {
            out.result = call();
            returned = true;
          });
          answerer = std::thread([&] {
            GtkWidget* dialog = nullptr;
            out.dialogSeen = testenv::waitOnGtkThread([&] { return (dialog = findDialog(type)) != nullptr; });
            out.waitedForAnswer = !returned;
            bool answered = out.dialogSeen && testenv::waitOnGtkThread([&] { return answer(dialog); });
            EXPECT_TRUE(answered);
            // Without an answer the caller still returns: it stops waiting once the loop is gone.
            if (!answered) kit.quit();
            caller.join();
            kit.quit();
          });
        },
        [] {});
    answerer.join();
    return out;
  }
};

TEST_F(DialogWhileTrayRuns, AlertShowsOnTheGtkThreadAndWaitsUntilDismissed) {
  std::string text;
  auto out = runWithDialog(
      [] {
        alert("스크린샷 폴더를 찾지 못했습니다");
        return std::string("returned");
      },
      GTK_TYPE_MESSAGE_DIALOG,
      [&](GtkWidget* dialog) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Quillmaren Companion");
        gchar* shown = nullptr;
        g_object_get(dialog, "text", &shown, nullptr);
        text = shown != nullptr ? shown : "";
        g_free(shown);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        return true;
      });
  ASSERT_TRUE(out.dialogSeen);
  EXPECT_TRUE(out.waitedForAnswer);
  EXPECT_EQ(out.result, "returned");
  EXPECT_EQ(text, "스크린샷 폴더를 찾지 못했습니다");
}

TEST_F(DialogWhileTrayRuns, PickFolderGivesTheChosenFolderOrEmptyWhenCancelled) {
  fs::path dir = fs::temp_directory_path() / ("tray-pick-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    GtkResponseType response;
    std::string expected;
  } cases[] = {{GTK_RESPONSE_ACCEPT, dir.string()}, {GTK_RESPONSE_CANCEL, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    auto out = runWithDialog(
        [] { return pickFolder("Screenshots 폴더를 고르세요 (World of Warcraft\\_retail_\\Screenshots)"); },
        GTK_TYPE_FILE_CHOOSER_DIALOG,
        [&, asked = false](GtkWidget* dialog) mutable {
          auto* chooser = GTK_FILE_CHOOSER(dialog);
          if (!asked) {
            // A path in the title reads the Linux way; Korean buttons; hidden folders shown; it
            // starts in a folder (here the home folder: no game is installed), not in "recent".
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)),
                         "Screenshots 폴더를 고르세요 (World of Warcraft/_retail_/Screenshots)");
            for (auto [response, label] :
                 {std::pair{GTK_RESPONSE_CANCEL, "취소"}, {GTK_RESPONSE_ACCEPT, "선택"}}) {
              GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
              EXPECT_STREQ(button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "", label);
            }
            EXPECT_TRUE(gtk_file_chooser_get_show_hidden(chooser));
            gchar* start = gtk_file_chooser_get_current_folder(chooser);
            EXPECT_EQ(start != nullptr ? fs::path(start) : fs::path(), fs::path(homeDir()));
            g_free(start);
            // The chooser loads the folder in the background; answer once it shows.
            gtk_file_chooser_set_current_folder(chooser, dir.c_str());
            asked = true;
          }
          gchar* current = gtk_file_chooser_get_filename(chooser);
          bool there = current != nullptr && dir == current;
          g_free(current);
          if (!there) return false;
          gtk_dialog_response(GTK_DIALOG(dialog), c.response);
          return true;
        });
    ASSERT_TRUE(out.dialogSeen);
    EXPECT_TRUE(out.waitedForAnswer);
    EXPECT_EQ(out.result, c.expected);
  }
  fs::remove_all(dir);
}

TEST(DialogWithoutDisplay, AlertWritesToStandardErrorAndPickFolderGivesNothing) {
  const char* display = std::getenv("DISPLAY");
  std::string saved = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::testing::internal::CaptureStderr();
  alert("기기 키를 받지 못했습니다");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pickFolder("폴더"), "");
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(err, "Quillmaren Companion: 기기 키를 받지 못했습니다\n");
}

}  // namespace
}  // namespace qc
