# The Windows side of the user interface: the tray kit on the shell's notification icon, the
# window search, and the status window on a WebView2 view of our own making.
set(UI_PLATFORM_SOURCES
  traykit_windows.cpp
  window_search_windows.cpp
  webview_shell_windows.cpp
  status_window_windows.cpp
  run_ui_windows.cpp)
set(UI_PLATFORM_DEPS shell32 user32 ole32 advapi32)
set(UI_PLATFORM_TESTS traykit_windows_test.cpp)

if(QC_BUILD_TESTS)
  # With the application state, for the tray notice that comes once over all runs.
  qc_tests(status_window_test SOURCES status_window_windows_test.cpp DEPS app ui)
endif()
