#include "ui/run_ui.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>

#include "ui/linux/common/desktop.h"
#include "ui/linux/common/relay.h"
#include "ui/linux/common/traykit.h"

namespace qc {

void runUI(UIContext& ui, TimePoint since) {
  // Without a desktop there is nothing to show a window on: the headless tray alone. The kit
  // came from the desktop module exactly when the module loaded and the display opened.
  if (haveGraphicalSession()) {
    const Result<const DesktopModule*> module = desktopModule();
    if (!module) {
      ui.log.logf("데스크톱 모듈을 불러오지 못해 창과 트레이 아이콘 없이 실행합니다: {}",
                  module.error().message());
    } else if (openDesktopDisplay()) {
      (*module)->runUI(ui, since);
      return;
    }
  }
  runTrayOnly(ui.tray, ui.kit, since);
}

namespace {

// The tray hands the window's process one end of a stream socket pair as this descriptor; a start
// by hand has none there (or something else), and a window without it could never answer.
bool haveTraySocket() {
  struct stat st {};
  int type = 0;
  socklen_t length = sizeof type;
  return ::fstat(kWindowProcessFd, &st) == 0 && S_ISSOCK(st.st_mode) &&
         ::getsockopt(kWindowProcessFd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

}  // namespace

int runWindowProcess(std::stop_token stop) {
  if (!haveTraySocket()) {
    std::fputs("Quillmaren Companion: --window 는 트레이가 상태 창을 열 때 쓰는 옵션입니다\n", stderr);
    return 1;
  }
  const Result<const WindowModule*> module = windowModule();
  if (!module) {
    std::fprintf(stderr, "Quillmaren Companion: 창 모듈을 불러오지 못했습니다: %s\n",
                 module.error().message().c_str());
    return 1;
  }
  return (*module)->runWindowProcess(kWindowProcessFd, stop);
}

}  // namespace qc
