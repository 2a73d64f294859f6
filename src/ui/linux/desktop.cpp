#include "ui/linux/desktop.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/paths.h"
#include "base/runtime_dir.h"
#include "base/text.h"
#include "ui/window_search.h"

namespace qc {

namespace fs = std::filesystem;

std::vector<fs::path> desktopModulePlaces(const fs::path& exeDir) {
  std::vector<fs::path> places;
  const auto add = [&places](const fs::path& place) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  };
  if (!exeDir.empty()) {
    add(exeDir / kDesktopModuleFile);
    // An installed program under another prefix (or unpacked elsewhere) keeps it in its own lib/.
    add((exeDir.parent_path() / "lib" / "quillmaren-companion" / kDesktopModuleFile).lexically_normal());
  }
  add(fs::path(kDesktopModuleInstallDir) / kDesktopModuleFile);
  return places;
}

Result<const DesktopModule*> loadDesktopModule(const std::vector<fs::path>& places) {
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
    using Entry = const DesktopModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopModuleEntry));
    const DesktopModule* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr) {
      why = pathText(place) + ": no entry " + kDesktopModuleEntry;
      continue;
    }
    if (module->version != kDesktopModuleVersion) {
      why = pathText(place) + ": version " + std::to_string(module->version) + ", wanted " +
            std::to_string(kDesktopModuleVersion);
      continue;
    }
    return module;
  }
  return fail(clipText(escapeControls(why)));
}

namespace {

// The module is the process's own, like the loader's table of libraries that holds it: loaded
// once and kept, whichever thread asks first.
struct ModuleSlot {
  std::mutex mu;  // guards the fields below
  const DesktopModule* linked = nullptr;
  std::optional<Result<const DesktopModule*>> loaded;
};

ModuleSlot& moduleSlot() {
  static ModuleSlot slot;
  return slot;
}

fs::path executableFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

Result<const DesktopModule*> desktopModule() {
  ModuleSlot& slot = moduleSlot();
  std::lock_guard lock(slot.mu);
  if (slot.linked != nullptr) return slot.linked;
  if (!slot.loaded) slot.loaded = loadDesktopModule(desktopModulePlaces(executableFolder()));
  return *slot.loaded;
}

void useDesktopModule(const DesktopModule* linked) {
  ModuleSlot& slot = moduleSlot();
  std::lock_guard lock(slot.mu);
  slot.linked = linked;
}

std::string showRequestSocketPath() {
  auto folder = runtimeFolder(kRuntimeFolderName);
  return folder ? (*folder / "QuillmarenSnapshotCompanion.window").native() : std::string();
}

}  // namespace qc
