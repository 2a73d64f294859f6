# The Linux side of the user interface: the tray kit (desktop tray or headless) and the window
# search, which finds nothing here.
set(UI_PLATFORM_SOURCES window_search_linux.cpp)
set(UI_PLATFORM_DEPS)
set(UI_PLATFORM_TESTS)
