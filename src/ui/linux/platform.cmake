# The Linux wing of the user interface. Included by src/ui/CMakeLists.txt, so paths are given
# from this file's folder.
#
# The program's own part (in the ui library): the headless tray kit, the loader of the desktop
# module, and the window search through the show-request socket. It needs no desktop library.
#
# The desktop part (GTK, the indicator library, libnotify, WebKitGTK): the desktop's tray kit,
# the status window, the dialogs. It is built once, position independent, into
#   - the module libquillmaren-desktop.so beside the executable, which the program loads on the
#     tray's road in a graphical session; its references to the program's code are resolved from
#     the executable, which exports its symbols (so the program's code and state exist once);
#   - the static library ui_desktop, which the tests link directly.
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
  ${UI_WING}/desktop.cpp
  ${UI_WING}/window_search.cpp
  ${UI_WING}/traykit.cpp
  ${UI_WING}/traykit_headless.cpp)
set(UI_PLATFORM_DEPS decode ${CMAKE_DL_LIBS})
set(UI_DESKTOP_SOURCES
  ${UI_WING}/desktop_module.cpp
  ${UI_WING}/dialogs.cpp
  ${UI_WING}/status_window.cpp
  ${UI_WING}/traykit_indicator.cpp)
set(UI_DESKTOP_LIBS PkgConfig::AYATANA PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::NOTIFY X11)
set(UI_PLATFORM_TESTS ${UI_WING}/traykit_test.cpp ${UI_WING}/status_window_test.cpp)
set(UI_PLATFORM_TEST_DEPS ui_desktop)

# Called by src/ui/CMakeLists.txt once the ui library exists.
macro(qc_ui_desktop)
  add_library(ui_desktop_objects OBJECT ${UI_DESKTOP_SOURCES})
  set_target_properties(ui_desktop_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The program's headers and the desktop libraries' compile flags; nothing of the program is
  # linked into the module.
  target_include_directories(ui_desktop_objects PRIVATE $<TARGET_PROPERTY:ui,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(ui_desktop_objects PRIVATE $<TARGET_PROPERTY:ui,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(ui_desktop_objects PRIVATE ${UI_DESKTOP_LIBS} qc_fmt nlohmann_json::nlohmann_json)

  add_library(ui_desktop STATIC $<TARGET_OBJECTS:ui_desktop_objects>)
  target_link_libraries(ui_desktop PUBLIC ui ${UI_DESKTOP_LIBS})

  add_library(quillmaren-desktop MODULE $<TARGET_OBJECTS:ui_desktop_objects>)
  target_link_libraries(quillmaren-desktop PRIVATE ${UI_DESKTOP_LIBS})
  set_target_properties(quillmaren-desktop PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endmacro()

if(QC_BUILD_TESTS)
  # The message box and folder picker of the app layer, shown while the tray's GTK loop runs, and
  # the start at login through the tray on the desktop.
  qc_tests(tray_dialog_test SOURCES ${UI_WING}/traykit_dialog_test.cpp ${UI_WING}/tray_login_test.cpp DEPS app ui_desktop)
endif()
