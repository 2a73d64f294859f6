# The Linux side of the user interface: the tray kit (desktop tray or headless) and the window
# search, which finds nothing here.
if(NOT TARGET PkgConfig::AYATANA)
  pkg_check_modules(AYATANA REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
endif()

if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
if(NOT TARGET PkgConfig::NOTIFY)
  pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
endif()

set(UI_PLATFORM_SOURCES
  run_ui_linux.cpp
  status_window_linux.cpp
  window_search_linux.cpp
  traykit_linux.cpp
  traykit_headless_linux.cpp
  traykit_indicator_linux.cpp)
set(UI_PLATFORM_DEPS decode PkgConfig::AYATANA PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::NOTIFY X11)
set(UI_PLATFORM_TESTS traykit_linux_test.cpp status_window_linux_test.cpp)

if(QC_BUILD_TESTS)
  # The message box and folder picker of the app layer, shown while the tray's GTK loop runs, and
  # the start at login through the tray on the desktop.
  qc_tests(tray_dialog_test SOURCES traykit_linux_dialog_test.cpp tray_login_linux_test.cpp DEPS app ui)
  # Shows the tray with the program's menu, for looking at it on a desktop (scripts/tray-check).
  add_executable(tray_demo tray_demo_linux.cpp)
  target_link_libraries(tray_demo PRIVATE ui)
endif()
