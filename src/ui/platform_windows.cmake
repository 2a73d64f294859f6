# The Windows side of the user interface: the tray kit on the shell's notification icon and the
# window search.
set(UI_PLATFORM_SOURCES)
set(UI_PLATFORM_DEPS)
set(UI_PLATFORM_TESTS)
