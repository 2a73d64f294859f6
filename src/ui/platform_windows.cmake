# The Windows side of the user interface: the tray kit on the shell's notification icon and the
# window search.
set(UI_PLATFORM_SOURCES traykit_windows.cpp window_search_windows.cpp)
set(UI_PLATFORM_DEPS shell32 user32)
set(UI_PLATFORM_TESTS traykit_windows_test.cpp)
