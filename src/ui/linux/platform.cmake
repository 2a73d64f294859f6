# The Linux wing of the user interface: the tray kit (desktop tray or headless), the WebKitGTK
# status window and the window search through the show-request socket. Included by
# src/ui/CMakeLists.txt, so paths are given from this file's folder.
if(NOT TARGET PkgConfig::AYATANA)
  pkg_check_modules(AYATANA REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
endif()

if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
if(NOT TARGET PkgConfig::NOTIFY)
  pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
endif()

set(UI_WING ${CMAKE_CURRENT_LIST_DIR})
set(UI_PLATFORM_SOURCES
  ${UI_WING}/run_ui.cpp
  ${UI_WING}/status_window.cpp
  ${UI_WING}/window_search.cpp
  ${UI_WING}/traykit.cpp
  ${UI_WING}/traykit_headless.cpp
  ${UI_WING}/traykit_indicator.cpp)
set(UI_PLATFORM_DEPS decode PkgConfig::AYATANA PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::NOTIFY X11)
set(UI_PLATFORM_TESTS ${UI_WING}/traykit_test.cpp ${UI_WING}/status_window_test.cpp)

if(QC_BUILD_TESTS)
  # The message box and folder picker of the app layer, shown while the tray's GTK loop runs.
  qc_tests(tray_dialog_test SOURCES ${UI_WING}/traykit_dialog_test.cpp DEPS app ui)
endif()
