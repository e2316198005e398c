# Installation rules and the Debian package (CPack, DEB generator).
#
#   /usr/lib/ostrada/                      the installation image: the agent, every module it
#                                          loads from its own folder, the help pages, the SANE
#                                          helper, the push monitor and the scanbd action
#   /usr/bin/ostrada-pushscanner           a link to the agent (it finds its modules through
#                                          /proc/self/exe, which names the link's target)
#   /etc/ostrada.ini                       the installation INI (named after the executable)
#   /etc/twain_32/Zendrova/Tidewatch       a link to the monitor, where the agent looks for it
#   /etc/xdg/autostart/ostrada-monitor.desktop, /usr/share/applications/ostrada-pushscanner.desktop
#   /usr/share/icons/hicolor/64x64/apps/ostrada-pushscanner.png
#   /usr/lib/systemd/system/ostrada-receiver.service, /usr/lib/sysusers.d/ostrada-receiver.conf,
#   /etc/ostrada/receiver.ini               the network receiver as a system service (off)
#   /usr/share/man/man1/ostrada-pushscanner.1.gz, Tidewatch.1.gz, /usr/share/man/man5/buttons.ini.5.gz,
#   /usr/share/applications/ostrada-buttons.desktop
#
# Included from the top-level CMakeLists.txt after every target exists. Build the package with
# `cpack --config <build>/CPackConfig.cmake` from a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package-test does it all); stage an installation with
# `DESTDIR=<dir> cmake --install <build>` (the links name the final places).

include(GNUInstallDirs)

set(OSTRADA_INSTALL_LIBDIR "lib/ostrada" CACHE STRING
    "Folder of the installation image below the prefix")
set(_image ${OSTRADA_INSTALL_LIBDIR})
set(_image_full ${CMAKE_INSTALL_PREFIX}/${OSTRADA_INSTALL_LIBDIR})
# The agent's Windows directory is /etc (or $WINDIR): the INI and the monitor's link live in
# the system configuration folder, which is /etc for the prefix /usr (GNUInstallDirs). Another
# prefix puts them in <prefix>/etc, where the agent finds them with WINDIR=<prefix>/etc.
set(_etc ${CMAKE_INSTALL_FULL_SYSCONFDIR})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Installation prefix ${CMAKE_INSTALL_PREFIX}: the installed agent needs "
                 "WINDIR=${_etc}; configure with -DCMAKE_INSTALL_PREFIX=/usr for a system "
                 "installation or the Debian package")
endif()

# Programs and modules of the image, each when its part is built.
set(_programs ostrada-pushscanner ostrada_sane_helper ostrada_wsd_helper ostrada_monitor
  ostrada_notify)
# Every language's resource module and help page; the Qt windows' module.
get_property(_kvrc_codes GLOBAL PROPERTY OSTRADA_KVRC_CODES)
set(_modules ostrada_driver_sane ostrada_imgencode ostrada_apreg ostrada_qt ostrada_ocr)
set(_help_pages)
foreach(code IN LISTS _kvrc_codes)
  list(APPEND _modules ostrada_kvrc_${code})
  list(APPEND _help_pages ${CMAKE_BINARY_DIR}/bin/kv${code}.html)
endforeach()
foreach(t IN LISTS _programs)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${_image})
  endif()
endforeach()
foreach(t IN LISTS _modules)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${_image})
  endif()
endforeach()

# Help pages, the zip library's link (to the system's libminizip.so.1, kept a link) and the
# scanbd action, as the build leaves them in the image.
install(FILES ${_help_pages} DESTINATION ${_image})
if(OSTRADA_MINIZIP_LIBRARY)
  # A relative link, so the image does not depend on where / is.
  get_filename_component(_minizip_dir ${OSTRADA_MINIZIP_LIBRARY} DIRECTORY)
  get_filename_component(_minizip_name ${OSTRADA_MINIZIP_LIBRARY} NAME)
  file(RELATIVE_PATH _to_minizip ${_image_full} ${_minizip_dir})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/links/image)
  file(CREATE_LINK ${_to_minizip}/${_minizip_name} ${CMAKE_BINARY_DIR}/packaging/links/image/zlibwapi.so
       SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/links/image/zlibwapi.so DESTINATION ${_image})
endif()
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/ostrada-scanbd-action DESTINATION ${_image} OPTIONAL)

# Links, made in the build tree and installed as links.
set(_links ${CMAKE_BINARY_DIR}/packaging/links)
file(MAKE_DIRECTORY ${_links}/bin ${_links}/zendrova)
file(RELATIVE_PATH _to_image ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${_image_full})
file(CREATE_LINK ${_to_image}/ostrada-pushscanner ${_links}/bin/ostrada-pushscanner SYMBOLIC)
install(FILES ${_links}/bin/ostrada-pushscanner DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ostrada_monitor)
  # The agent's rule: <Windows directory>/twain_32/Zendrova/<prefix>/<prefix>Tidewatch, with an
  # empty prefix.
  file(CREATE_LINK ${_image_full}/Tidewatch ${_links}/zendrova/Tidewatch SYMBOLIC)
  install(FILES ${_links}/zendrova/Tidewatch DESTINATION ${_etc}/twain_32/Zendrova)
  set(OSTRADA_IMAGE_DIR ${_image_full})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/ostrada-monitor.desktop.in
                 ${CMAKE_BINARY_DIR}/packaging/ostrada-monitor.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/ostrada-monitor.desktop
          DESTINATION ${_etc}/xdg/autostart)
  # The network receiver as a system service (off until enabled), its user and configuration.
  set(OSTRADA_ETC_DIR ${_etc})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/ostrada-receiver.service.in
                 ${CMAKE_BINARY_DIR}/packaging/ostrada-receiver.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/ostrada-receiver.service
          DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/ostrada-receiver.sysusers
          DESTINATION lib/sysusers.d RENAME ostrada-receiver.conf)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/receiver.ini DESTINATION ${_etc}/ostrada)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/ostrada.ini DESTINATION ${_etc})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ostrada-pushscanner.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon the desktop entries and every window name, in the hicolor theme.
install(FILES ${OSTRADA_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME ostrada-pushscanner.png)

# The menu entry of the scanner buttons window.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ostrada-buttons.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The man pages, compressed as Debian wants them (no name or time in the gzip header): the
# agent, the push monitor, and buttons.ini.
set(_mans)
foreach(_page ostrada-pushscanner.1 Tidewatch.1 buttons.ini.5)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" _section ${_page})
  set(_man ${CMAKE_BINARY_DIR}/packaging/${_page}.gz)
  add_custom_command(OUTPUT ${_man}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/${_page} > ${_man}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${_page}
    COMMENT "Compressing the man page ${_page}")
  install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
  list(APPEND _mans ${_man})
endforeach()
add_custom_target(ostrada_manpage ALL DEPENDS ${_mans})
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(ostrada_changelog ALL DEPENDS ${_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrada)

# --- the Debian package -----------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrada)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(OSTRADA_PACKAGE_MAINTAINER "Ostrada maintainers <ostrada@example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${OSTRADA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "push-scan agent: scans when the scanner's button is pressed")
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrada starts a scan job when the Scan button of a scanner is pressed:\n\
a push monitor watches the buttons of the local SANE scanners and starts\n\
the agent, which scans every page through SANE, shows the progress and\n\
saves the pages as TIFF, JPEG, PNG, BMP, PDF or OFD into the user's folder.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Stripped programs in the package, their symbols in ostrada-dbgsym (a .ddeb beside it), which
# gdb finds by build id when it is installed, so a crash dump shows the agent's function names.
set(CPACK_STRIP_FILES OFF) # the DEB generator strips them itself when it makes the symbols package
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The libraries the programs link come from dpkg-shlibdeps (libtiff6, libturbojpeg0,
# libpng16-16, libgif7, libsane1, the Qt libraries where the windows use them, ...); what the
# agent loads by path is named here: the zip library (zlibwapi.so is a link to it). xdg-open
# opens the saved files; scanimage helps find a scanner's name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libminizip1")
# gdb writes the crash dump (an ELF core); without it the dump is a text record.
set(_recommends "gdb, xdg-utils, sane-utils")
if(Qt6Gui_DIR OR Qt6Widgets_DIR)
  # Qt finds its display connection in a plugin, which no library links.
  # Qt finds libthai at run time to break Thai lines. The folder chooser's texts are Qt's own,
  # in Qt's translations.
  set(_recommends "${_recommends}, qt6-qpa-plugins, libthai0, qt6-translations-l10n")
endif()
if(TARGET ostrada_ocr)
  # The OCR module links the engine (libtesseract5, through dpkg-shlibdeps); the language data
  # it reads is recommended: English (pages are turned upright without the orientation data).
  set(_recommends "${_recommends}, tesseract-ocr-eng")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${_recommends}")
# Configuration files that a purge removes and an upgrade keeps when the administrator changed
# them.
set(_conffiles ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(_conffile_list "${_etc}/ostrada.ini\n")
if(TARGET ostrada_monitor)
  string(APPEND _conffile_list "${_etc}/xdg/autostart/ostrada-monitor.desktop\n")
  string(APPEND _conffile_list "${_etc}/ostrada/receiver.ini\n")
endif()
file(WRITE ${_conffiles} "${_conffile_list}")
# postinst makes the network receiver's system user; prerm stops its service.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_conffiles} ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
