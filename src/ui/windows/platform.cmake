# The Windows wing of the user interface: the tray kit on the shell's notification icon, the
# window search, and the status window on a WebView2 view of our own making. Included by
# src/ui/CMakeLists.txt, so paths are given from this file's folder.
set(UI_WING ${CMAKE_CURRENT_LIST_DIR})
set(UI_PLATFORM_SOURCES
  ${UI_WING}/traykit.cpp
  ${UI_WING}/window_search.cpp
  ${UI_WING}/webview_shell.cpp
  ${UI_WING}/status_window.cpp
  ${UI_WING}/run_ui.cpp)
set(UI_PLATFORM_DEPS shell32 user32 ole32 advapi32)
set(UI_PLATFORM_TESTS ${UI_WING}/traykit_test.cpp)

if(QC_BUILD_TESTS)
  # With the application state, for the tray notice that comes once over all runs.
  qc_tests(status_window_test SOURCES ${UI_WING}/status_window_test.cpp DEPS app ui)
endif()
