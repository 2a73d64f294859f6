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
  # A stand-in for the runtime's DLL (there is none under Wine), in the folder layout of an
  # installed runtime beside the test: tests/fake-webview/EBWebView/x64/.
  add_library(fake_webview_runtime SHARED fake_webview_runtime_windows.cpp)
  target_include_directories(fake_webview_runtime PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fake_webview_runtime PRIVATE user32 ole32)
  target_link_options(fake_webview_runtime PRIVATE -static)
  set_target_properties(fake_webview_runtime PROPERTIES
    PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fake-webview/EBWebView/x64)
  add_dependencies(status_window_test fake_webview_runtime)
endif()
