#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/platform.h"

namespace qc {

namespace {

// A desktop session to show dialogs on.
bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

std::optional<std::string> ProcessEnvironment::get(const std::string& key) const {
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void ProcessEnvironment::set(const std::string& key, const std::string& value) {
  ::setenv(key.c_str(), value.c_str(), 1);
}

std::string appDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  auto resolved = std::filesystem::canonical(exe, ec);
  return (ec ? exe : resolved).parent_path().string();
}

void alert(const std::string& text) {
  if (haveDisplay() && gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quillmaren Companion");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return;
  }
  std::fprintf(stderr, "Quillmaren Companion: %s\n", text.c_str());
}

std::string registryInstallPath() { return {}; }

std::vector<std::string> installRoots() { return {}; }

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string pickFolder(const std::string& description) {
  if (!haveDisplay() || !gtk_init_check(nullptr, nullptr)) return {};
  GtkWidget* dialog = gtk_file_chooser_dialog_new(description.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return chosen;
}

SingleInstance::~SingleInstance() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SingleInstance::acquire() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime != nullptr && *runtime != '\0'
                         ? std::string(runtime) + "/QuillmarenSnapshotCompanion.lock"
                         : "/tmp/QuillmarenSnapshotCompanion-" + std::to_string(::getuid()) + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
  }
  handle_ = fd;
  return true;
}

}  // namespace qc
