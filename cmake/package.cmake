# The Debian package: `cpack -G DEB` in a build folder configured with the prefix /usr
# (scripts/package does both). The package holds whatever `cmake --install` installs (not the
# Development component), stripped, so every install rule of the tree joins it; its Depends are
# the libraries' (dpkg-shlibdeps) and the programs the suite runs; a post-install step makes udev
# read the device rule and a post-removal one makes it forget it. A step after cpack
# (packaging/debian/installed_size.cmake) sets Installed-Size to the size of the unpacked files.
#
# The version: the suite's, with the pre-release part after "~" (1.0.0-LocalInstaller becomes
# 1.0.0~LocalInstaller), so that it sorts below the release, and the package revision after "-".
string(REGEX REPLACE "^([^-]*)-" "\\1~" KV_DEBIAN_UPSTREAM_VERSION "${KV_VERSION}")
set(KV_PACKAGE_REVISION 1 CACHE STRING "the Debian revision of the package")
set(KV_DEBIAN_VERSION ${KV_DEBIAN_UPSTREAM_VERSION}-${KV_PACKAGE_REVISION})
set(KV_PACKAGE_MAINTAINER "Kelvara Linux packaging <linux-packaging@kelvara.com>" CACHE STRING
  "the Maintainer field of the Debian package, its changelog's signature and its copyright's contact")
# A build folder configured before the setting had its own default keeps that one in its cache:
# that address names no real host, so it gives way to the default.
if(KV_PACKAGE_MAINTAINER STREQUAL "Kelvara suite builders <suite-builders@localhost>")
  set(KV_PACKAGE_MAINTAINER "Kelvara Linux packaging <linux-packaging@kelvara.com>" CACHE STRING
    "the Maintainer field of the Debian package, its changelog's signature and its copyright's contact" FORCE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara-tova)
set(CPACK_PACKAGE_VERSION ${KV_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${KV_DEBIAN_UPSTREAM_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KV_PACKAGE_REVISION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop suite for Kelvara gaming peripherals")
# One program a line: the Description names every program the package runs.
set(CPACK_PACKAGE_DESCRIPTION "The Kelvara suite sets up Kelvara keyboards, mice, headsets and other
peripherals on the Linux desktop: lighting, profiles, key bindings, macros
and the effects games trigger through a local game-event API. Everything
runs on this machine and listens on the loopback interface only.

The programs:
 - kelvara-tova: starts the suite for the user (with prepare-data-folder,
   which lays out the user's data folder);
 - OrvaneLauncher: the tray icon and desktop notifications, which starts
   the hub through launchOrvaneCore.sh and stops it with stopOrvaneCore.sh;
 - tova: the hub (settings, profiles, game library, game-event API), with
   open, its opener of files and addresses;
 - orvane: the core device service, with its embedded Lisp;
 - glimSync: the lighting service;
 - KelvaraTovaUpdateService: the update service;
 - vyrel-discord: the bridge of Discord's voice and notification events;
 - busbounce: re-enumerates the maker's USB mice and keyboards.
The menu entry and the log-in autostart entry run the launcher.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The suite's own shared libraries lie in the package: dpkg-shlibdeps finds them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/driver/devicelib ${CMAKE_BINARY_DIR}/driver/keyloom)
# The programs the suite starts: clips and icons (ffmpeg), the pasteboard of text macros (xclip
# or wl-copy), the session bus of the desktop services; the screen font is made from unifont.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, unifont, xclip | wl-clipboard, dbus-user-session")
# open hands documents and addresses to xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

# Every file under /etc is a conffile: an administrator's edit (Hidden=true in an autostart
# entry) survives upgrades, dpkg asking before it replaces one.
cmake_path(ABSOLUTE_PATH KV_AUTOSTART_DIR BASE_DIRECTORY ${CPACK_PACKAGING_INSTALL_PREFIX} NORMALIZE
  OUTPUT_VARIABLE kv_package_autostart)
if(NOT kv_package_autostart MATCHES "^/etc/")
  message(STATUS "The package's autostart entries go to ${kv_package_autostart}: -DKV_AUTOSTART_DIR=../etc/xdg/autostart puts them in /etc")
endif()
set(kv_conffiles "")
foreach(entry com.kelvara.Orvane com.kelvara.VyrelDiscord)
  if(kv_package_autostart MATCHES "^/etc/")
    string(APPEND kv_conffiles "${kv_package_autostart}/${entry}.desktop\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/debian/conffiles CONTENT "${kv_conffiles}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
if(NOT kv_conffiles STREQUAL "")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/debian/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack counts a linked file once for each link: the package's size is set again from its files.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/installed_size.cmake)
include(CPack)

# The package's documents: the copyright of the suite and of the data it bundles, and the
# changelog of this build.
set(KV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelvara-tova)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${KV_DOC_DIR})
execute_process(COMMAND date -u -R -d "${KV_RELEASE_DATE} 12:00" OUTPUT_VARIABLE KV_RELEASE_DATE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "KV_RELEASE_DATE ${KV_RELEASE_DATE} is not a date (YYYY-MM-DD)")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
install(CODE "
  set(doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KV_DOC_DIR}\")
  file(MAKE_DIRECTORY \"\${doc}\")
  execute_process(COMMAND gzip -9 -n -c \"${PROJECT_BINARY_DIR}/packaging/changelog.Debian\"
    OUTPUT_FILE \"\${doc}/changelog.Debian.gz\" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"gzip of the changelog failed\")
  endif()
  message(STATUS \"Installing: \${doc}/changelog.Debian.gz\")")
