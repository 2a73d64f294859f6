#include "ui/run_ui.h"

#include "ui/linux/desktop.h"
#include "ui/linux/traykit.h"

namespace qc {

void runUI(UIContext& ui, TimePoint since) {
  // Without a desktop there is nothing to show a window on: the headless tray alone. The kit
  // came from the desktop module exactly when the module loaded and the display opened.
  if (haveGraphicalSession()) {
    const Result<const DesktopModule*> module = desktopModule();
    if (!module) {
      ui.log.logf("데스크톱 모듈을 불러오지 못해 창과 트레이 아이콘 없이 실행합니다: {}",
                  module.error().message());
    } else if (dynamic_cast<HeadlessTrayKit*>(&ui.kit) == nullptr) {
      (*module)->runUI(ui, since);
      return;
    }
  }
  runTrayOnly(ui.tray, ui.kit, since);
}

}  // namespace qc
