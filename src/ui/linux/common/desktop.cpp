#include "ui/linux/common/desktop.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "base/paths.h"
#include "base/runtime_dir.h"
#include "base/text.h"
#include "ui/window_search.h"

extern char** environ;

namespace qc {

namespace fs = std::filesystem;

std::vector<fs::path> modulePlaces(const fs::path& exeDir, const char* file) {
  std::vector<fs::path> places;
  const auto add = [&places](const fs::path& place) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  };
  if (!exeDir.empty()) {
    add(exeDir / file);
    // An installed program under another prefix (or unpacked elsewhere) keeps it in its own lib/.
    add((exeDir.parent_path() / "lib" / "quillmaren-companion" / file).lexically_normal());
  }
  add(fs::path(kDesktopModuleInstallDir) / file);
  return places;
}

Result<const void*> loadModule(const std::vector<fs::path>& places, const char* entryName) {
  std::string why = "no place to look for it";
  for (const fs::path& place : places) {
    std::error_code ec;
    if (!fs::exists(place, ec)) {
      why = pathText(place) + ": no such file";
      continue;
    }
    // Never closed: GTK and its kin cannot be unloaded once they have run.
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* text = ::dlerror();
      why = text != nullptr ? text : pathText(place) + ": not loadable";
      continue;
    }
    // Every table starts with its version.
    using Entry = const int* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, entryName));
    const int* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr) {
      why = pathText(place) + ": no entry " + entryName;
      continue;
    }
    if (*table != kDesktopModuleVersion) {
      why = pathText(place) + ": version " + std::to_string(*table) + ", wanted " +
            std::to_string(kDesktopModuleVersion);
      continue;
    }
    return static_cast<const void*>(table);
  }
  return fail(clipText(escapeControls(why)));
}

namespace {

// The modules are the process's own, like the loader's table of libraries that holds them:
// each loaded once and kept, whichever thread asks first.
struct ModuleSlots {
  std::mutex mu;  // guards the fields below
  const DesktopModule* linked = nullptr;
  std::optional<Result<const void*>> desktop;
  std::optional<Result<const void*>> window;
};

ModuleSlots& moduleSlots() {
  static ModuleSlots slots;
  return slots;
}

template <class Table>
Result<const Table*> loadedOnce(std::optional<Result<const void*>>& slot, const char* file,
                                const char* entry) {
  if (!slot) slot = loadModule(modulePlaces(executablePath().parent_path(), file), entry);
  if (!*slot) return fail(slot->error());
  return static_cast<const Table*>(**slot);
}

}  // namespace

Result<const DesktopModule*> desktopModule() {
  ModuleSlots& slots = moduleSlots();
  std::lock_guard lock(slots.mu);
  if (slots.linked != nullptr) return slots.linked;
  return loadedOnce<DesktopModule>(slots.desktop, kDesktopModuleFile, kDesktopModuleEntry);
}

Result<const WindowModule*> windowModule() {
  ModuleSlots& slots = moduleSlots();
  std::lock_guard lock(slots.mu);
  return loadedOnce<WindowModule>(slots.window, kWindowModuleFile, kWindowModuleEntry);
}

bool openDesktopDisplay() {
  static const bool open = [] {
    const Result<const DesktopModule*> module = desktopModule();
    return module && (*module)->openDisplay();
  }();
  return open;
}

void useDesktopModule(const DesktopModule* linked) {
  ModuleSlots& slots = moduleSlots();
  std::lock_guard lock(slots.mu);
  slots.linked = linked;
}

namespace {

// Whether prepareTrayProcess set GDK_GL (the user had not): set once, before other threads run.
std::atomic<bool>& traySetGL() {
  static std::atomic<bool> set{false};
  return set;
}

}  // namespace

void prepareTrayProcess() {
  if (std::getenv("GDK_GL") != nullptr) return;  // the user's own choice stands
  ::setenv("GDK_GL", "disable", 1);
  traySetGL().store(true);
}

std::vector<std::string> childEnvironment() {
  const bool dropGL = traySetGL().load();
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (dropGL && entry.starts_with("GDK_GL=")) continue;
    out.emplace_back(entry);
  }
  return out;
}

std::string showRequestSocketPath() {
  auto folder = runtimeFolder(kRuntimeFolderName);
  return folder ? (*folder / "QuillmarenSnapshotCompanion.window").native() : std::string();
}

}  // namespace qc
