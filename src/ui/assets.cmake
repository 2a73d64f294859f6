# The built-in page, its logo and the tray icon, embedded in the program at build time.
set(UI_ASSET_SOURCES)
set(UI_ASSET_TESTS)
