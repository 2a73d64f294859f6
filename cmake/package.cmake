# Installation and the Debian packages (scripts/package runs CPack on the build folder).
#
#   quillmaren-companion           the program, its menu entry and its icon in the hicolor theme
#   quillmaren-companion-devtools  the development server and the screenshot generator
#
# The packages' dependencies are read from the programs' shared libraries (dpkg-shlibdeps).
include(GNUInstallDirs)

install(TARGETS quillmaren-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT companion)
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

install(TARGETS quillmaren-devserver quillmaren-shotgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT devtools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmaren-companion)
set(CPACK_PACKAGE_VENDOR "Quillmaren")
set(CPACK_PACKAGE_CONTACT "Quillmaren <companion@quillmaren.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reads the group-finder panel from game screenshots and uploads it")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL companion devtools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_COMPANION_PACKAGE_NAME quillmaren-companion)
# The credential store is the Secret Service: a keyring that provides it is recommended.
set(CPACK_DEBIAN_COMPANION_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME quillmaren-companion-devtools)
# The server's OCR reads with Tesseract's Korean and English models; shotgen draws in Nanum fonts.
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_DEPENDS "tesseract-ocr-kor, tesseract-ocr-eng, fonts-nanum")
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_COMPANION_DESCRIPTION "Reads the group-finder panel from game screenshots and uploads it
 The companion watches the game's Screenshots folder from the tray, reads the addon's
 group-finder panel and uploads the listings with an anonymous device key.")
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION "Development server and test screenshots for Quillmaren Companion
 A local server that speaks the companion's server API, and a generator of test screenshots.")
include(CPack)
