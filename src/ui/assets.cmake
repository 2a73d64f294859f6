# The built-in page, its logo and the tray icon, embedded in the program at build time by CMake
# alone: src/ui/assets/embed.cmake turns the bytes of the files into a generated source.
# The PNG and the ICO are made from their SVG sources by scripts/make-assets and committed.
set(UI_PAGE_FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/page/status.html
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/logo.png
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon.ico
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon-working.ico
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon-paused.ico
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon-failing.ico)
set(UI_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${UI_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DOUT=${UI_ASSETS_CPP}
    -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/page/status.html
    -DLOGO=${CMAKE_CURRENT_SOURCE_DIR}/assets/logo.png
    -DICON=${CMAKE_CURRENT_SOURCE_DIR}/assets/icon.ico
    -DICON_WORKING=${CMAKE_CURRENT_SOURCE_DIR}/assets/icon-working.ico
    -DICON_PAUSED=${CMAKE_CURRENT_SOURCE_DIR}/assets/icon-paused.ico
    -DICON_FAILING=${CMAKE_CURRENT_SOURCE_DIR}/assets/icon-failing.ico
    -P ${CMAKE_CURRENT_SOURCE_DIR}/assets/embed.cmake
  DEPENDS ${UI_PAGE_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/assets/embed.cmake
  COMMENT "Embedding the status page, the logo and the tray icon"
  VERBATIM)

set(UI_ASSET_SOURCES page.cpp ${UI_ASSETS_CPP})
set(UI_ASSET_TESTS page_test.cpp)

if(QC_BUILD_TESTS)
  # Writes the page exactly as the program shows it, and plays its native side, for the browser
  # tests.
  add_executable(ui_page_dump page_dump.cpp bridge.cpp ${UI_ASSET_SOURCES})
  target_include_directories(ui_page_dump PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ui_page_dump PRIVATE base status nlohmann_json::nlohmann_json)
  set_target_properties(ui_page_dump PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Building the folder's test executable builds the dump too (ui_test is defined after this file).
  function(qc_page_dump_with_ui_test)
    if(TARGET ui_test)
      add_dependencies(ui_test ui_page_dump)
    endif()
  endfunction()
  cmake_language(DEFER CALL qc_page_dump_with_ui_test)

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
endif()
