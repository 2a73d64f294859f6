# The Linux wing of the user interface. Included by src/ui/CMakeLists.txt, so paths are given
# from this file's folder.
#
# The program's own part (in the ui library): the headless tray kit, the loader of the modules,
# the window process's lines and the window search through the show-request socket. It needs no
# desktop library.
#
# Two modules beside the executable, which the program loads at run time; their references to
# the program's code are resolved from the executable, which exports its symbols (so the
# program's code and state exist once):
#   - libquillmaren-desktop.so (GTK, the indicator library, libnotify): the desktop's tray kit,
#     the dialogs, and the status window's process as the tray sees it. The tray loads it in a
#     graphical session.
#   - libquillmaren-window.so (GTK, WebKitGTK): the status window. Only the window process loads
#     it, so the tray never maps WebKit.
# The same objects, built position independent, make the static library ui_desktop, which the
# tests link directly.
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
  ${UI_WING}/traykit_headless.cpp
  ${UI_WING}/window_relay.cpp)
set(UI_PLATFORM_DEPS decode ${CMAKE_DL_LIBS})
set(UI_DESKTOP_SOURCES
  ${UI_WING}/desktop_module.cpp
  ${UI_WING}/dialogs.cpp
  ${UI_WING}/traykit_indicator.cpp
  ${UI_WING}/window_process.cpp)
set(UI_WINDOW_SOURCES
  ${UI_WING}/status_window.cpp
  ${UI_WING}/window_child.cpp)
set(UI_CONTROL_SOURCES ${UI_WING}/window_control.cpp)
set(UI_DESKTOP_LIBS PkgConfig::AYATANA PkgConfig::GTK3 PkgConfig::NOTIFY X11)
set(UI_WINDOW_LIBS PkgConfig::GTK3 PkgConfig::WEBKIT X11)
set(UI_PLATFORM_TESTS ${UI_WING}/traykit_test.cpp ${UI_WING}/status_window_test.cpp ${UI_WING}/window_relay_test.cpp)
set(UI_PLATFORM_TEST_DEPS ui_desktop)

# Called by src/ui/CMakeLists.txt once the ui library exists.
macro(qc_ui_desktop)
  foreach(part desktop window control)
    string(TOUPPER ${part} PART)
    add_library(ui_${part}_objects OBJECT ${UI_${PART}_SOURCES})
    set_target_properties(ui_${part}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # The program's headers and the desktop libraries' compile flags; nothing of the program is
    # linked into the modules.
    target_include_directories(ui_${part}_objects PRIVATE $<TARGET_PROPERTY:ui,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(ui_${part}_objects PRIVATE $<TARGET_PROPERTY:ui,INTERFACE_COMPILE_DEFINITIONS>)
    target_link_libraries(ui_${part}_objects PRIVATE ${UI_DESKTOP_LIBS} ${UI_WINDOW_LIBS} qc_fmt
                          nlohmann_json::nlohmann_json)
  endforeach()

  add_library(ui_desktop STATIC $<TARGET_OBJECTS:ui_desktop_objects> $<TARGET_OBJECTS:ui_window_objects>
                                $<TARGET_OBJECTS:ui_control_objects>)
  target_link_libraries(ui_desktop PUBLIC ui ${UI_DESKTOP_LIBS} ${UI_WINDOW_LIBS})

  add_library(quillmaren-desktop MODULE $<TARGET_OBJECTS:ui_desktop_objects> $<TARGET_OBJECTS:ui_control_objects>)
  target_link_libraries(quillmaren-desktop PRIVATE ${UI_DESKTOP_LIBS})
  add_library(quillmaren-window MODULE $<TARGET_OBJECTS:ui_window_objects> $<TARGET_OBJECTS:ui_control_objects>)
  target_link_libraries(quillmaren-window PRIVATE ${UI_WINDOW_LIBS})
  set_target_properties(quillmaren-desktop quillmaren-window PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The window tests start the program as the window process.
  if(QC_BUILD_TESTS)
    add_dependencies(ui_test quillmaren-companion quillmaren-window)
  endif()
endmacro()

if(QC_BUILD_TESTS)
  # The message box and folder picker of the app layer, shown while the tray's GTK loop runs, and
  # the start at login through the tray on the desktop.
  qc_tests(tray_dialog_test SOURCES ${UI_WING}/traykit_dialog_test.cpp ${UI_WING}/tray_login_test.cpp DEPS app ui_desktop)
endif()
