# Installs WinTovaldrin as a desktop program (the program, its menu entry, its
# icons and its AppStream metainfo) and describes its Debian package for CPack.
# Only the `wintovaldrin` install component goes into the package, so the
# tests, the receiver simulator and the static libraries stay out of it.

include(GNUInstallDirs)

set(WINTOVALDRIN_APP_ID io.github.wintovaldrin.WinTovaldrin)
set(WINTOVALDRIN_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)

# The program links no shared library of its own: no search path of ours
# belongs in the installed binary.
set_target_properties(WinTovaldrin PROPERTIES INSTALL_RPATH "")

install(TARGETS WinTovaldrin
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT wintovaldrin)
# Debian's own packages leave no compiler notes in their binaries: take them
# out as dh_strip does (CPack's stripping then takes the symbols).
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/WinTovaldrin\")"
    COMPONENT wintovaldrin)
install(FILES ${WINTOVALDRIN_PACKAGING_DIR}/${WINTOVALDRIN_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT wintovaldrin)
install(FILES ${WINTOVALDRIN_PACKAGING_DIR}/${WINTOVALDRIN_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
    COMPONENT wintovaldrin)
install(FILES ${WINTOVALDRIN_PACKAGING_DIR}/icons/${WINTOVALDRIN_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    COMPONENT wintovaldrin)
# The PNGs are committed renderings of the SVG:
#   rsvg-convert -w N -h N packaging/icons/<id>.svg -o packaging/icons/NxN/<id>.png
foreach(size 16 32 48 64 128 256)
    install(FILES ${WINTOVALDRIN_PACKAGING_DIR}/icons/${size}x${size}/${WINTOVALDRIN_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        COMPONENT wintovaldrin)
endforeach()

# The manual page and the Debian changelog go in compressed, as Debian's
# policy wants (gzip -9n: no name or time stamp in the file, so the same
# input gives the same bytes); the copyright file as it is.
find_program(WINTOVALDRIN_GZIP gzip REQUIRED)
set(WINTOVALDRIN_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/wintovaldrin)
set(WINTOVALDRIN_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(
    OUTPUT ${WINTOVALDRIN_COMPRESSED_DIR}/WinTovaldrin.1.gz ${WINTOVALDRIN_COMPRESSED_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WINTOVALDRIN_COMPRESSED_DIR}
    COMMAND ${WINTOVALDRIN_GZIP} -9n -c ${WINTOVALDRIN_PACKAGING_DIR}/WinTovaldrin.1
        > ${WINTOVALDRIN_COMPRESSED_DIR}/WinTovaldrin.1.gz
    COMMAND ${WINTOVALDRIN_GZIP} -9n -c ${WINTOVALDRIN_PACKAGING_DIR}/debian/changelog
        > ${WINTOVALDRIN_COMPRESSED_DIR}/changelog.gz
    DEPENDS ${WINTOVALDRIN_PACKAGING_DIR}/WinTovaldrin.1 ${WINTOVALDRIN_PACKAGING_DIR}/debian/changelog
    VERBATIM)
add_custom_target(wintovaldrin_compressed_docs ALL
    DEPENDS ${WINTOVALDRIN_COMPRESSED_DIR}/WinTovaldrin.1.gz ${WINTOVALDRIN_COMPRESSED_DIR}/changelog.gz)
install(FILES ${WINTOVALDRIN_COMPRESSED_DIR}/WinTovaldrin.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT wintovaldrin)
install(FILES ${WINTOVALDRIN_COMPRESSED_DIR}/changelog.gz ${WINTOVALDRIN_PACKAGING_DIR}/debian/copyright
    DESTINATION ${WINTOVALDRIN_PACKAGE_DOCDIR}
    COMPONENT wintovaldrin)

# ---- Debian package (cpack -G DEB) ----
set(CPACK_PACKAGE_NAME wintovaldrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "WinTovaldrin developers")
# The project's own address, under the domain its app ID names.
set(CPACK_PACKAGE_CONTACT "WinTovaldrin developers <developers@wintovaldrin.github.io>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://wintovaldrin.github.io/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of the long description as they appear in the package's control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "WinTovaldrin sets up the telephone alarm receivers, up to sixteen, wired to"
    "one PC through serial (RS-232) adapters. At start it asks every COM port"
    "for its receiver's settings and lists each receiver that answers. One"
    "receiver's settings show on a page: receiver and line numbers, caller ID,"
    "options, start handshake, listen-in code, acknowledge delay, rings and the"
    "PC output format. They can be changed, reset to one of two presets or to"
    "the last saved setup, and saved: the settings of all receivers go into a"
    "file and each receiver is sent its own."
    "."
    "On the command line, --ports lists the COM numbers with their devices and"
    "whether each can be opened, and --trace writes every byte exchanged with"
    "the receivers to a file.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY wintovaldrin)
# The package holds this one component only, whatever else the build installs.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};wintovaldrin;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CPACK_PACKAGE_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) finds the libraries the program links; the
# windowing plugins are loaded at run time, so they are named here, and so is
# the font the window's make-up is fitted to (Liberation Sans, which stands in
# for the window's own font).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
