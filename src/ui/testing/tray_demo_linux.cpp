// Shows the platform's tray kit with the program's menu and tooltip, for looking at it on a
// desktop: tray_demo ICON.ico. Clicks are printed; "종료" (or SIGINT/SIGTERM) ends it.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ui/linux/common/desktop.h"
#include "ui/traykit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_demo ICON.ico\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string ico((std::istreambuf_iterator<char>(in)), {});
  if (!in && !in.eof()) {
    std::fprintf(stderr, "tray_demo: cannot read %s\n", argv[1]);
    return 1;
  }

  // The desktop code is linked in here; the program loads it as a module.
  qc::useDesktopModule(qc_desktop_module());
  auto kit = qc::platformTrayKit();
  int watch = 0, stop = 0;  // item ids, read by the click handlers later
  kit->run(
      [&] {
        kit->setIcon(ico);
        kit->setTitle("");
        kit->setTooltip("Quillmaren Companion v0.11.4 — 감시 중\n오늘 3장 · 파티 42개\n업로드 준비됨");
        watch = kit->addItem("감시", "Screenshots 폴더 감시 시작", [&] {
          std::printf("click: 감시\n");
          std::fflush(stdout);
          kit->setEnabled(watch, false);
          kit->setEnabled(stop, true);
        });
        stop = kit->addItem("중단", "감시 중단", [&] {
          std::printf("click: 중단\n");
          std::fflush(stdout);
          kit->setEnabled(watch, true);
          kit->setEnabled(stop, false);
        });
        kit->addSeparator();
        kit->addItem("종료", "Companion 종료", [&] {
          std::printf("click: 종료\n");
          kit->quit();
        });
        kit->setEnabled(watch, false);
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [] {
        std::printf("exit\n");
        std::fflush(stdout);
      });
  return 0;
}
