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
