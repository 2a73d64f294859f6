#include "ui/linux/tray/dialogs.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/linux/common/traykit.h"

namespace qc {

namespace {

// Builds a dialog on the GTK thread, and reads its answer there when it is dismissed.
using MakeDialog = std::function<GtkWidget*()>;
using ReadAnswer = std::function<std::string(GtkWidget*, int response)>;

// True when another thread owns the default main context: the tray kit holds it on its GTK
// thread from the moment it is set up until it has quit, and a running GTK loop holds it too.
bool loopOnOtherThread() {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) return false;
  if (!g_main_context_acquire(context)) return true;
  g_main_context_release(context);
  return false;
}

// A dialog handed to the GTK thread, and the caller waiting for its answer.
struct DialogCall {
  MakeDialog make;
  ReadAnswer read;
  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  bool started = false;    // the GTK thread has taken the call
  bool abandoned = false;  // the caller stopped waiting before that
  bool done = false;
  bool shown = false;
  std::string answer;
};

void finishCall(DialogCall& call, bool shown, std::string answer) {
  std::lock_guard lock(call.mu);
  call.done = true;
  call.shown = shown;
  call.answer = std::move(answer);
  call.cv.notify_all();
}

// Runs on the GTK thread: shows the dialog without blocking that thread; the response ends it.
gboolean startDialog(gpointer data) {
  auto call = *static_cast<std::shared_ptr<DialogCall>*>(data);
  {
    std::lock_guard lock(call->mu);
    if (call->abandoned) return G_SOURCE_REMOVE;
    call->started = true;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    finishCall(*call, false, {});
    return G_SOURCE_REMOVE;
  }
  GtkWidget* dialog = call->make();
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto& call = *static_cast<std::shared_ptr<DialogCall>*>(data);
        // Answer first: destroying the dialog drops this handler and its data.
        std::string answer = call->read(GTK_WIDGET(dialog), response);
        std::shared_ptr<DialogCall> keep = call;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        finishCall(*keep, true, std::move(answer));
      }),
      new std::shared_ptr<DialogCall>(call),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogCall>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

// Shows a modal dialog and waits until it is dismissed; the answer, or nothing when no dialog
// could be shown. GTK is only touched on the thread that owns it: when a loop runs on another
// thread (the tray's), the dialog is handed over to that thread and this one waits; otherwise the
// dialog runs here.
std::optional<std::string> showDialog(const MakeDialog& make, const ReadAnswer& read) {
  if (!haveGraphicalSession()) return std::nullopt;
  if (loopOnOtherThread()) {
    auto call = std::make_shared<DialogCall>();
    call->make = make;
    call->read = read;
    g_idle_add_full(G_PRIORITY_DEFAULT, startDialog, new std::shared_ptr<DialogCall>(call),
                    [](gpointer data) { delete static_cast<std::shared_ptr<DialogCall>*>(data); });
    std::unique_lock lock(call->mu);
    while (!call->done) {
      // The loop may end while we wait (the program is quitting). A dialog it never took is
      // shown here instead; one it shows and can no longer answer counts as dismissed.
      if (call->cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return call->done; })) break;
      lock.unlock();
      bool loopGone = !loopOnOtherThread();
      lock.lock();
      if (!loopGone || call->done) continue;
      if (call->started) return std::string();
      call->abandoned = true;
      break;
    }
    if (call->done) return call->shown ? std::optional<std::string>(call->answer) : std::nullopt;
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  GtkWidget* dialog = make();
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::string answer = read(dialog, response);
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return answer;
}
}  // namespace

bool desktopMessageBox(const std::string& text) {
  return showDialog(
             [text] {
               GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                          GTK_BUTTONS_OK, "%s", text.c_str());
               gtk_window_set_title(GTK_WINDOW(dialog), "Quillmaren Companion");
               return dialog;
             },
             [](GtkWidget*, int) { return std::string(); })
      .has_value();
}

std::optional<std::string> desktopChooseFolder(const std::string& title, const std::string& start) {
  return showDialog(
      [title, start] {
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "취소",
                                        GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_show_hidden(chooser, TRUE);
        if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return dialog;
      },
      [](GtkWidget* dialog, int response) {
        std::string folder;
        if (response != GTK_RESPONSE_ACCEPT) return folder;
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          folder = name;
          g_free(name);
        }
        return folder;
      });
}

}  // namespace qc
