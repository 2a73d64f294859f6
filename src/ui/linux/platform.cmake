# The Linux wing of the user interface. Included by src/ui/CMakeLists.txt, so paths are given
# from this file's folder. Each folder is one binary:
#
#   common/  the program's own part (in the ui library, so in the executable): the loader of the
#            modules, the headless tray kit, the relay's lines and the window search through the
#            show-request socket. It needs no desktop library; both processes run it.
#   tray/    libquillmaren-desktop.so (GTK, the indicator library, X11): the desktop's
#            tray kit, the dialogs, and the status window's process as the tray sees it. The tray
#            process loads it in a graphical session.
#   window/  libquillmaren-window.so (GTK, WebKitGTK): the status window. Only the window process
#            loads it, so the tray never maps WebKit.
#
# The modules' references to the program's code are resolved from the executable, which exports
# its symbols (so the program's code and state exist once); qc_check_module_symbols makes the
# build fail when the executable does not export one of them. Each module's objects, built
# position independent, also go into the static library ui_desktop, which the tests link
# directly.
if(NOT TARGET PkgConfig::AYATANA)
  pkg_check_modules(AYATANA REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
endif()
if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()

set(UI_LINUX ${CMAKE_CURRENT_LIST_DIR})
set(UI_PLATFORM_SOURCES
  ${UI_LINUX}/common/run_ui.cpp
  ${UI_LINUX}/common/desktop.cpp
  ${UI_LINUX}/common/window_search.cpp
  ${UI_LINUX}/common/traykit.cpp
  ${UI_LINUX}/common/traykit_headless.cpp
  ${UI_LINUX}/common/relay.cpp)
set(UI_PLATFORM_DEPS decode ${CMAKE_DL_LIBS})
set(UI_PLATFORM_TESTS
  ${UI_LINUX}/common/relay_test.cpp
  ${UI_LINUX}/tray/traykit_test.cpp
  ${UI_LINUX}/window/status_window_test.cpp)
set(UI_PLATFORM_TEST_DEPS ui_desktop)

# One module: its objects (position independent, with the program's headers and only its own
# libraries' compile flags) and the module built from them beside the executable.
function(qc_ui_module folder module)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(ui_${folder}_objects OBJECT ${ARG_SOURCES})
  set_target_properties(ui_${folder}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The program's headers; nothing of the program is linked into the module.
  target_include_directories(ui_${folder}_objects PRIVATE $<TARGET_PROPERTY:ui,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(ui_${folder}_objects PRIVATE $<TARGET_PROPERTY:ui,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(ui_${folder}_objects PRIVATE ${ARG_LIBS} qc_fmt nlohmann_json::nlohmann_json)
  add_library(${module} MODULE $<TARGET_OBJECTS:ui_${folder}_objects>)
  target_link_libraries(${module} PRIVATE ${ARG_LIBS})
  set_target_properties(${module} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# Called by src/ui/CMakeLists.txt once the ui library exists.
macro(qc_ui_desktop)
  set(UI_TRAY_LIBS PkgConfig::AYATANA PkgConfig::GTK3 X11)
  set(UI_WINDOW_LIBS PkgConfig::GTK3 PkgConfig::WEBKIT)
  qc_ui_module(tray quillmaren-desktop
    SOURCES ${UI_LINUX}/tray/desktop_module.cpp ${UI_LINUX}/tray/dialogs.cpp
            ${UI_LINUX}/tray/traykit_indicator.cpp ${UI_LINUX}/tray/window_control.cpp
            ${UI_LINUX}/tray/window_process.cpp
    LIBS ${UI_TRAY_LIBS})
  qc_ui_module(window quillmaren-window
    SOURCES ${UI_LINUX}/window/status_window.cpp ${UI_LINUX}/window/window_module.cpp
    LIBS ${UI_WINDOW_LIBS})

  add_library(ui_desktop STATIC $<TARGET_OBJECTS:ui_tray_objects> $<TARGET_OBJECTS:ui_window_objects>)
  target_link_libraries(ui_desktop PUBLIC ui ${UI_TRAY_LIBS} ${UI_WINDOW_LIBS})

  # The window tests start the program as the window process.
  if(QC_BUILD_TESTS)
    add_dependencies(ui_test quillmaren-companion quillmaren-window)
  endif()
endmacro()

# Links both modules to `executable`, whose exported symbols they use, and fails the build when
# a module needs a symbol that neither the executable exports nor one of the module's own
# libraries defines (instead of the module failing to load at run time, and the program quietly
# running without its window and tray icon).
function(qc_check_module_symbols executable)
  set(stamps)
  foreach(module quillmaren-desktop quillmaren-window)
    target_link_libraries(${module} PRIVATE ${executable})
    set(stamp ${CMAKE_BINARY_DIR}/module-symbols/${module}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-module-symbols ${CMAKE_NM} $<TARGET_FILE:${module}>
              $<TARGET_FILE:${executable}> ${stamp}
      DEPENDS ${module} ${executable} ${PROJECT_SOURCE_DIR}/cmake/check-module-symbols
      COMMENT "Checking that ${executable} exports what ${module} needs"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(module_symbols ALL DEPENDS ${stamps})
endfunction()

if(QC_BUILD_TESTS)
  # The message box and folder picker of the app layer, shown while the tray's GTK loop runs, and
  # the start at login through the tray on the desktop.
  qc_tests(tray_dialog_test SOURCES ${UI_LINUX}/tray/traykit_dialog_test.cpp ${UI_LINUX}/tray/tray_login_test.cpp DEPS app ui_desktop)
endif()
