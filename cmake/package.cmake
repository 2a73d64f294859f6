# Installation and the Debian packages (scripts/package runs CPack on the build folder).
#
#   quillmaren-companion           the program, its desktop and window modules, its menu entry and its icon in the
#                                  hicolor theme
#   quillmaren-companion-devtools  the development server and the screenshot generator
#
# The packages' dependencies are read from the programs' shared libraries (dpkg-shlibdeps).
include(GNUInstallDirs)

install(TARGETS quillmaren-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT companion)
# The desktop module (tray icon, dialogs) and the window module (the status window), which the
# program loads from ../lib/quillmaren-companion/ beside its folder: /usr/lib/quillmaren-companion/
# in the package.
install(TARGETS quillmaren-desktop quillmaren-window LIBRARY DESTINATION lib/quillmaren-companion
        COMPONENT companion)
install(FILES ${PROJECT_SOURCE_DIR}/src/app/linux/quillmaren-companion.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT companion)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/src/ui/assets/hicolor/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quillmaren-companion.png COMPONENT companion)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/ko/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmaren-companion RENAME 읽어보기.md
        COMPONENT companion)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ko/images DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmaren-companion COMPONENT companion)
# The software centres' description of the program.
install(FILES ${PROJECT_SOURCE_DIR}/src/app/linux/quillmaren-companion.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME invalid.quillmaren.companion.metainfo.xml
        COMPONENT companion)

# Each package's copyright file and changelog, as Debian wants them in its documentation folder
# (the changelog compressed, without a time stamp in the compressed file, so the same every build).
set(QC_PACKAGE_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(
  OUTPUT ${QC_PACKAGE_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${PROJECT_SOURCE_DIR}/src/app/linux/changelog ${QC_PACKAGE_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/src/app/linux/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${QC_PACKAGE_CHANGELOG})
foreach(package_component quillmaren-companion:companion quillmaren-companion-devtools:devtools)
  string(REPLACE ":" ";" package_component ${package_component})
  list(GET package_component 0 package)
  list(GET package_component 1 component)
  install(FILES ${PROJECT_SOURCE_DIR}/src/app/linux/copyright ${QC_PACKAGE_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

install(TARGETS quillmaren-devserver quillmaren-shotgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT devtools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmaren-companion)
set(CPACK_PACKAGE_VENDOR "Quillmaren")
set(CPACK_PACKAGE_CONTACT "Quillmaren <companion@quillmaren.invalid>")
# Each package's description is its component's: the first line is the synopsis (CPack would put
# a package-wide summary before it, which Debian reads as the synopsis said twice).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL companion devtools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not "games": that section is for the games themselves (installed under /usr/games).
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMPANION_PACKAGE_NAME quillmaren-companion)
# The credential store is the Secret Service: a keyring that provides it is recommended; the
# window's Korean text needs a Korean font, and "출력 폴더 열기" hands the folder to xdg-open.
set(CPACK_DEBIAN_COMPANION_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, fonts-noto-cjk | fonts-nanum, xdg-utils")
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME quillmaren-companion-devtools)
# The server's OCR reads with Tesseract's Korean and English models; shotgen draws in Nanum fonts.
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_DEPENDS "tesseract-ocr-kor, tesseract-ocr-eng, fonts-nanum")
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_COMPANION_DESCRIPTION "reads the group-finder panel from game screenshots and uploads it
The companion watches the game's Screenshots folder from the tray, reads the
group-finder panel that the QuillmarenSnapshot addon draws, and uploads the
listings to Quillmaren with an anonymous device key.")
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION "development server and test screenshots for Quillmaren Companion
A local server that speaks the companion's server API, and a generator of
test screenshots.")
include(CPack)
