# The Debian package: `cpack -G DEB` in a build folder configured with the prefix /usr
# (scripts/package does both). The package holds whatever `cmake --install` installs, so every
# install rule of the tree joins it; its Depends are the libraries' (dpkg-shlibdeps) and the
# programs the suite runs; a post-install step makes udev read the device rule.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara-tova)
set(CPACK_PACKAGE_VERSION ${KV_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop suite for Kelvara gaming peripherals")
set(CPACK_PACKAGE_DESCRIPTION "The hub, the core device service, the lighting service, the device and input
libraries, the update service and the USB re-enumeration tool of the Kelvara suite.")
set(KV_PACKAGE_MAINTAINER "Kelvara suite builders <suite-builders@localhost>" CACHE STRING
  "the Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The suite's own shared libraries lie in the package: dpkg-shlibdeps finds them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/driver/devicelib ${CMAKE_BINARY_DIR}/driver/keyloom)
# The programs the suite starts: clips and icons (ffmpeg), the pasteboard of text macros (xclip
# or wl-copy), the session bus of the desktop services; the screen font is made from unifont.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, unifont, xclip | wl-clipboard, dbus-user-session")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
