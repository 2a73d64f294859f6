# Stand-ins and tools for the user interface's tests, never linked into the program. Included by
# src/ui/CMakeLists.txt after the tests are defined, so paths are given from this file's folder.
if(NOT QC_BUILD_TESTS)
  return()
endif()
set(UI_TESTING ${CMAKE_CURRENT_LIST_DIR})

# Writes the page exactly as the program shows it, and plays its native side, for the browser
# tests. Built from the page's own sources, without the tray and window libraries.
add_executable(ui_page_dump ${UI_TESTING}/page_dump.cpp bridge.cpp ${UI_ASSET_SOURCES})
target_include_directories(ui_page_dump PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ui_page_dump PRIVATE base status nlohmann_json::nlohmann_json)
set_target_properties(ui_page_dump PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# Building the folder's test executable builds the dump too.
add_dependencies(ui_test ui_page_dump)

# The page in headless Chromium (tests/page; scripts/setup installs its node_modules). It runs
# where the build runs, so a cross build (Windows) leaves it to the native one.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(QC_NODE node)
  if(QC_NODE)
    add_test(NAME page_test
      COMMAND ${QC_NODE} --test ${PROJECT_SOURCE_DIR}/tests/page/page.test.mjs
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/page)
  else()
    add_test(NAME page_test
      COMMAND sh -c "echo 'page_test: node is missing; run scripts/setup' >&2; exit 1")
  endif()
  set_tests_properties(page_test PROPERTIES
    ENVIRONMENT "QC_PAGE_DUMP=$<TARGET_FILE:ui_page_dump>;QC_PAGE_SHOTS=${CMAKE_BINARY_DIR}/page-shots"
    TIMEOUT 300)
endif()

if(WIN32)
  # A stand-in for the WebView2 runtime's DLL (there is none under Wine), in the folder layout of
  # an installed runtime beside the test: tests/fake-webview/EBWebView/x64/.
  add_library(fake_webview_runtime SHARED ${UI_TESTING}/fake_webview_runtime_windows.cpp)
  target_include_directories(fake_webview_runtime PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fake_webview_runtime PRIVATE user32 ole32)
  target_link_options(fake_webview_runtime PRIVATE -static)
  set_target_properties(fake_webview_runtime PROPERTIES
    PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fake-webview/EBWebView/x64)
  add_dependencies(status_window_test fake_webview_runtime)
else()
  # Shows the tray with the program's menu, for looking at it on a desktop (scripts/tray-check).
  add_executable(tray_demo ${UI_TESTING}/tray_demo_linux.cpp)
  target_link_libraries(tray_demo PRIVATE ui_desktop)
endif()
