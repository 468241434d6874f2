# The installation: `cmake --install <build> [--prefix <folder>]` lays out the suite as it runs,
# taking nothing from the build or source folder at run time (the programs' library search path
# is relative to their own place). Under the prefix:
#
#   bin/kelvara-tova             the start script: lays out the user's data folder when it is
#                                missing, then runs the hub
#   bin/tova, bin/orvane         links to the hub and the core below (the core's console)
#   bin/OrvaneLauncher           a link to the launcher app in its bundle below
#   bin/busbounce                the USB re-enumeration tool
#   lib/kelvara-tova/            the hub's installation folder: tova, open, KelvaraTovaUpdateService, version.json,
#                                localization/, html/ (the account sign-in pages),
#                                prepare-data-folder, the autostart entries' copies for the user,
#                                and the suite's private libraries, libKVEdevice.so.1 (the
#                                device library) and libKeyloom.so (the input library), which
#                                the programs find by their run path
#     OrvaneLauncher.app/        the launcher app's bundle (Contents/MacOS, Contents/Resources
#                                with the tray's icons in icons/hicolor); its start script runs
#                                bin/kelvara-tova
#     apps/drevon/               the core's: orvane, deviceSpecifications/, lisp/,
#                                game-integration/, glim/glimSync, fonts/ (the device
#                                screens' GNU Unifont, from Debian's unifont at install time)
#     new-data-folder/           what a new data folder starts with: the core's database
#                                configuration, the core database and the lighting store,
#                                made at install time, and the device images the core's
#                                records point at (assets/loadoutImages/devices)
#   lib/udev/rules.d/70-kelvara.rules             the maker's devices for the logged-in user
#   etc/xdg/autostart/com.kelvara.Orvane.desktop  the login autostart entry: the launcher, -auto
#   etc/xdg/autostart/com.kelvara.VyrelDiscord.desktop  the Discord bridge's (lib/kelvara-tova/
#                                vyrel-discord), started at log-in beside the suite; for a
#                                prefix under the installing user's home both go to that user's
#                                $XDG_CONFIG_HOME/autostart instead, which the session reads
#   share/applications/com.kelvara.Tova.desktop   the menu entry (the launcher)
#   share/icons/hicolor/         the suite's icon, com.kelvara.Tova, and its symbolic variant
#   share/metainfo/com.kelvara.Tova.metainfo.xml  the AppStream description
#   share/man/man1/              kelvara-tova, tova, orvane, OrvaneLauncher and busbounce
#   share/doc/kelvara-tova/      copyright, changelog.Debian.gz
#
# ("lib" is the system's library folder, "etc" /etc for the prefix /usr.) The target "suite"
# builds everything installed. The component "Development" (`cmake --install <build>
# --component Development`, never in the package) adds include/kvedevice.h and the device
# library's unversioned link.
include(GNUInstallDirs)

set(KV_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
  "where the udev rule is installed (relative to the prefix, or absolute)")

set(KV_SUITE_DIR ${CMAKE_INSTALL_LIBDIR}/kelvara-tova)
set(KV_CORE_DIR ${KV_SUITE_DIR}/apps/drevon)
# Inside the installation folder, not in share/: with the prefix ~/.local, share/kelvara-tova
# would be the user's own data folder.
set(KV_TEMPLATE_DIR ${KV_SUITE_DIR}/new-data-folder)
# Relative to the prefix; the Debian package, whose prefix is /usr, gives "../etc/xdg/autostart".
set(KV_AUTOSTART_DIR ${CMAKE_INSTALL_SYSCONFDIR}/xdg/autostart CACHE STRING
  "where the login autostart entry is installed, relative to the prefix")

# Paths between installed folders, for the scripts and the library search paths.
function(kv_relative out from to)
  file(RELATIVE_PATH rel /${from} /${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# ---- Programs and libraries -------------------------------------------------------------------
# The suite's own libraries are private: they live in its folder, not the system's library
# folder, and the programs that link them find them by their run path (no ldconfig, no shlibs).
set(kv_programs tova platform_open orvane glimSync KelvaraTovaUpdateService)
set(kv_program_dirs ${KV_SUITE_DIR} ${KV_SUITE_DIR} ${KV_CORE_DIR} ${KV_CORE_DIR}/glim ${KV_SUITE_DIR})
foreach(program dir IN ZIP_LISTS kv_programs kv_program_dirs)
  kv_relative(to_lib ${dir} ${KV_SUITE_DIR})
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  install(TARGETS ${program} RUNTIME DESTINATION ${dir})
endforeach()

install(TARGETS KVEdevice LIBRARY DESTINATION ${KV_SUITE_DIR} NAMELINK_SKIP)
# What a program of one's own needs to link the device library.
install(TARGETS KVEdevice LIBRARY DESTINATION ${KV_SUITE_DIR} NAMELINK_ONLY COMPONENT Development EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/driver/devicelib/kvedevice.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development EXCLUDE_FROM_ALL)
# The input library, where this tree builds it.
if(TARGET keyloom)
  install(TARGETS keyloom LIBRARY DESTINATION ${KV_SUITE_DIR})
  list(APPEND kv_programs keyloom)
endif()
# The command-line tools a user runs by name.
foreach(tool busbounce)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND kv_programs ${tool})
  endif()
endforeach()

# The launcher app, as its bundle: the program, its resources, and (no client ships) no Helpers.
set(KV_LAUNCHER_BUNDLE ${KV_SUITE_DIR}/OrvaneLauncher.app)
kv_relative(to_lib ${KV_LAUNCHER_BUNDLE}/Contents/MacOS ${KV_SUITE_DIR})
set_target_properties(OrvaneLauncher PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
install(TARGETS OrvaneLauncher RUNTIME DESTINATION ${KV_LAUNCHER_BUNDLE}/Contents/MacOS)
set(kv_launcher_source ${PROJECT_SOURCE_DIR}/tova/scripts/macos/OrvaneLauncher/Resources)
# The installed start script runs this installation's start script, found from its own place.
kv_relative(KV_START_FROM_RESOURCES ${KV_LAUNCHER_BUNDLE}/Contents/Resources ${CMAKE_INSTALL_BINDIR}/kelvara-tova)
kv_configure_script(${kv_launcher_source}/launchOrvaneCore.sh ${PROJECT_BINARY_DIR}/packaging/launchOrvaneCore.sh
  REPLACE "\ninstalled_start=\n" "\ninstalled_start=${KV_START_FROM_RESOURCES}\n")
kv_configure_script(${kv_launcher_source}/stopOrvaneCore.sh ${PROJECT_BINARY_DIR}/packaging/stopOrvaneCore.sh)
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/launchOrvaneCore.sh ${PROJECT_BINARY_DIR}/packaging/stopOrvaneCore.sh
  DESTINATION ${KV_LAUNCHER_BUNDLE}/Contents/Resources)
install(FILES ${kv_launcher_source}/taskbar.png ${kv_launcher_source}/Localizable.strings
  DESTINATION ${KV_LAUNCHER_BUNDLE}/Contents/Resources)
# The tray's icons: the bundle's own icon theme folder, which the status item names as its theme
# path, so that the tray finds the icon whatever the prefix.
foreach(size IN LISTS KV_TRAY_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/png/com.kelvara.Tova-${size}.png
    DESTINATION ${KV_LAUNCHER_BUNDLE}/Contents/Resources/icons/hicolor/${size}x${size}/apps RENAME com.kelvara.Tova.png)
endforeach()
list(APPEND kv_programs OrvaneLauncher)

add_custom_target(suite)
add_dependencies(suite ${kv_programs} KVEdevice)

# bin/tova, bin/orvane and bin/OrvaneLauncher: links, so that each program finds its
# installation folder beside it.
foreach(link tova orvane OrvaneLauncher)
  if(link STREQUAL "tova")
    kv_relative(target ${CMAKE_INSTALL_BINDIR} ${KV_SUITE_DIR}/tova)
  elseif(link STREQUAL "OrvaneLauncher")
    kv_relative(target ${CMAKE_INSTALL_BINDIR} ${KV_LAUNCHER_BUNDLE}/Contents/MacOS/OrvaneLauncher)
  else()
    kv_relative(target ${CMAKE_INSTALL_BINDIR} ${KV_CORE_DIR}/orvane)
  endif()
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${link}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${target}\")")
endforeach()

# ---- The start scripts -------------------------------------------------------------------------
kv_relative(KV_SUITE_FROM_BIN ${CMAKE_INSTALL_BINDIR} ${KV_SUITE_DIR})
kv_relative(KV_TEMPLATE_FROM_SUITE ${KV_SUITE_DIR} ${KV_TEMPLATE_DIR})
set(KV_AUTOSTART_FROM_SUITE com.kelvara.Orvane.desktop)
kv_configure_script(${PROJECT_SOURCE_DIR}/packaging/scripts/kelvara-tova.in ${PROJECT_BINARY_DIR}/packaging/kelvara-tova)
kv_configure_script(${PROJECT_SOURCE_DIR}/packaging/scripts/prepare-data-folder.in
  ${PROJECT_BINARY_DIR}/packaging/prepare-data-folder)
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/kelvara-tova DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/prepare-data-folder DESTINATION ${KV_SUITE_DIR})

# ---- What the programs read ---------------------------------------------------------------------
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/version.json CONTENT "{\"version\": \"${KV_VERSION}\"}\n")
install(FILES ${PROJECT_BINARY_DIR}/packaging/version.json DESTINATION ${KV_SUITE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/tova/localization/en_US.json DESTINATION ${KV_SUITE_DIR}/localization)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tova/html DESTINATION ${KV_SUITE_DIR})
# The suite's own device description files, the core's Lisp support and the game-integration
# library.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/deviceSpecifications ${PROJECT_SOURCE_DIR}/demo/lisp
  ${PROJECT_SOURCE_DIR}/demo/game-integration DESTINATION ${KV_CORE_DIR})

# The device screens' bitmap font: Debian's GNU Unifont (plane 0) and its combining list,
# gzipped under the names the core reads. Made at install time from the unifont package.
set(KV_UNIFONT_DIR /usr/share/unifont CACHE PATH "where the unifont package keeps unifont.hex")
install(CODE "
  set(fonts \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KV_CORE_DIR}/fonts\")
  foreach(pair \"unifont.hex:unifont_all-15.1.04.hex.gz\" \"plane00-combining.txt:combining.txt.gz\")
    string(REPLACE \":\" \";\" pair \"\${pair}\")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(NOT EXISTS \"${KV_UNIFONT_DIR}/\${from}\")
      message(FATAL_ERROR \"${KV_UNIFONT_DIR}/\${from} is missing: the unifont package gives the screen font (scripts/setup installs it)\")
    endif()
    file(MAKE_DIRECTORY \"\${fonts}\")
    execute_process(COMMAND gzip -9 -n -c \"${KV_UNIFONT_DIR}/\${from}\"
      OUTPUT_FILE \"\${fonts}/\${to}.new\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"gzip of ${KV_UNIFONT_DIR}/\${from} failed\")
    endif()
    file(RENAME \"\${fonts}/\${to}.new\" \"\${fonts}/\${to}\")
    message(STATUS \"Installing: \${fonts}/\${to}\")
  endforeach()")

# A new data folder's start: the core's database configuration, and the databases the
# installation ships, made at install time from each program's schema scripts (at their level,
# so the program applies none of them again) and the installation's rows: the core database with
# the installation's device records, and the lighting service's store.
install(FILES ${PROJECT_SOURCE_DIR}/demo/db/dbconf.yml DESTINATION ${KV_TEMPLATE_DIR}/apps/drevon/data/db)
find_program(KV_SQLITE3 sqlite3)

# kv_shipped_database(<file in the data folder> <schema folder or file> [<more SQL files>...])
# A schema folder holds numbered scripts, and the database is left at the last one's level; a
# schema file is the whole schema of a database that is never migrated.
function(kv_shipped_database file schema)
  if(IS_DIRECTORY ${schema})
    file(GLOB scripts CONFIGURE_DEPENDS ${schema}/[0-9]*.sql)
    list(SORT scripts)
    list(GET scripts -1 last)
    get_filename_component(last ${last} NAME)
    string(REGEX REPLACE "^0*([0-9]+)_.*" "\\1" level ${last})
  else()
    set(scripts ${schema})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${schema})
    set(level "")
  endif()
  set(sql "BEGIN;\n")
  foreach(script IN LISTS scripts)
    file(READ ${script} text)
    string(APPEND sql "${text}\n")
  endforeach()
  if(NOT level STREQUAL "")
    string(APPEND sql "PRAGMA user_version = ${level};\n")
  endif()
  foreach(script IN LISTS ARGN)
    file(READ ${script} text)
    string(APPEND sql "${text}\n")
  endforeach()
  string(APPEND sql "COMMIT;\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
  get_filename_component(name ${file} NAME_WE)
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/${name}-db.sql "${sql}")
  install(CODE "
    set(db \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KV_TEMPLATE_DIR}/${file}\")
    if(\"${KV_SQLITE3}\" STREQUAL \"\" OR \"${KV_SQLITE3}\" MATCHES \"NOTFOUND$\")
      message(FATAL_ERROR \"\${db} cannot be made: sqlite3 is not installed (scripts/setup installs it)\")
    endif()
    get_filename_component(folder \"\${db}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(REMOVE \"\${db}.new\")
    execute_process(COMMAND \"${KV_SQLITE3}\" -bail \"\${db}.new\"
      INPUT_FILE \"${PROJECT_BINARY_DIR}/packaging/${name}-db.sql\" RESULT_VARIABLE failed ERROR_VARIABLE why)
    if(failed)
      message(FATAL_ERROR \"making \${db}: \${why}\")
    endif()
    file(RENAME \"\${db}.new\" \"\${db}\")
    message(STATUS \"Installing: \${db}\")")
endfunction()

kv_shipped_database(apps/drevon/data/db/orvane.db ${PROJECT_SOURCE_DIR}/core/db/schema
  ${PROJECT_SOURCE_DIR}/demo/db/devices.sql)
# The core starts a missing, empty or corrupt database again from this copy in its own folder.
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${prefix}/${KV_CORE_DIR}/db\")
  file(COPY_FILE \"\${prefix}/${KV_TEMPLATE_DIR}/apps/drevon/data/db/orvane.db\" \"\${prefix}/${KV_CORE_DIR}/db/orvane.db\")")
# The device images the core's records name (served from the core's assets folder): the generic
# images of each device type and the product images of the installation's devices.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/images/devices DESTINATION ${KV_TEMPLATE_DIR}/apps/drevon/data/assets/loadoutImages)
# No companion application ships: the demo's (demo/drevonApps) is scripts/demo-install's to add.
kv_shipped_database(apps/drevon/data/glim/db/database.db ${PROJECT_SOURCE_DIR}/glimSync/db/schema)
# The clip data folder the hub names for the core: the clip database with its configuration, and
# the brand watermark pictures of uploads and branded exports.
install(FILES ${PROJECT_SOURCE_DIR}/core/db_reelmark/dbconf.yml DESTINATION ${KV_TEMPLATE_DIR}/apps/reelmark/db)
kv_shipped_database(apps/reelmark/db/reelmark.db ${PROJECT_SOURCE_DIR}/core/db_reelmark/schema.sql)
# The core starts a missing, empty or corrupt clip database again from this copy in the clip
# service's installation folder.
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${prefix}/${KV_SUITE_DIR}/apps/reelmark/db\")
  file(COPY_FILE \"\${prefix}/${KV_TEMPLATE_DIR}/apps/reelmark/db/reelmark.db\" \"\${prefix}/${KV_SUITE_DIR}/apps/reelmark/db/reelmark.db\")")
install(FILES ${PROJECT_SOURCE_DIR}/demo/reelmark/kvoverlay_tiny.gif ${PROJECT_SOURCE_DIR}/demo/reelmark/kvoverlay_small.gif
  ${PROJECT_SOURCE_DIR}/demo/reelmark/kvoverlay_medium.gif ${PROJECT_SOURCE_DIR}/demo/reelmark/kvoverlay_large.gif
  DESTINATION ${KV_TEMPLATE_DIR}/apps/reelmark)

# ---- Desktop integration ---------------------------------------------------------------------------
# The udev rule, for the build's vendor ids: the USB one and, for devices connected over
# Bluetooth, the Bluetooth one.
set(KV_UDEV_VENDOR ${KVE_MAKER_VENDOR_HEX})
set(KV_UDEV_BLUETOOTH_VENDOR ${KVE_BLUETOOTH_VENDOR_HEX})
string(TOUPPER ${KVE_BLUETOOTH_VENDOR_HEX} KV_UDEV_BLUETOOTH_VENDOR_UPPER)
configure_file(${PROJECT_SOURCE_DIR}/packaging/udev/70-kelvara.rules.in ${PROJECT_BINARY_DIR}/packaging/70-kelvara.rules @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/70-kelvara.rules DESTINATION ${KV_UDEV_RULES_DIR})

# The log-in autostart entries: the launcher of this installation (which starts the suite
# through the start script) and the Discord bridge. Written at install time, when the prefix is
# known: into the system's autostart folder, and as copies in the installation folder that the
# start script makes the user's own. Each names its program in TryExec too, so that a session
# passes over a user's copy once the installation is gone.
#
# A prefix under the installing user's home (~/.local) has an etc/xdg/autostart that no session
# reads: the entries go to that user's $XDG_CONFIG_HOME/autostart instead, unless the user has
# them already (the start script brings an older copy's Exec line up to date and keeps the
# user's switches). KV_USER_AUTOSTART=off in the installer's environment keeps them under the
# prefix (scripts/demo-install: a demo is no installation of the user's).
set_target_properties(vyrel-discord PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS vyrel-discord RUNTIME DESTINATION ${KV_SUITE_DIR})
add_dependencies(suite vyrel-discord)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(KV_LAUNCHER \"\${prefix}/${CMAKE_INSTALL_BINDIR}/OrvaneLauncher\")
  set(KV_DISCORD_BRIDGE \"\${prefix}/${KV_SUITE_DIR}/vyrel-discord\")
  set(system \"\$ENV{DESTDIR}\${prefix}/${KV_AUTOSTART_DIR}\")
  set(user \"\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND NOT \"\$ENV{HOME}\" STREQUAL \"\" AND NOT \"\$ENV{KV_USER_AUTOSTART}\" STREQUAL \"off\")
    file(REAL_PATH \"\$ENV{HOME}\" home)
    file(REAL_PATH \"\${prefix}\" real_prefix)
    string(FIND \"\${real_prefix}/\" \"\${home}/\" at)
    if(at EQUAL 0 AND NOT real_prefix STREQUAL home)
      set(user \"\$ENV{XDG_CONFIG_HOME}\")
      if(NOT IS_ABSOLUTE \"\${user}\")
        set(user \"\$ENV{HOME}/.config\")
      endif()
      set(user \"\${user}/autostart\")
    endif()
  endif()
  foreach(entry com.kelvara.Orvane com.kelvara.VyrelDiscord)
    set(source \"${PROJECT_SOURCE_DIR}/packaging/autostart/\${entry}.desktop.in\")
    configure_file(\"\${source}\" \"\$ENV{DESTDIR}\${prefix}/${KV_SUITE_DIR}/\${entry}.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${prefix}/${KV_SUITE_DIR}/\${entry}.desktop\")
    if(user STREQUAL \"\")
      configure_file(\"\${source}\" \"\${system}/\${entry}.desktop\" @ONLY)
      message(STATUS \"Installing: \${system}/\${entry}.desktop\")
    elseif(NOT EXISTS \"\${user}/\${entry}.desktop\")
      configure_file(\"\${source}\" \"\${user}/\${entry}.desktop\" @ONLY)
      message(STATUS \"Installing: \${user}/\${entry}.desktop (the session reads no autostart folder under the prefix)\")
    else()
      message(STATUS \"Up-to-date: \${user}/\${entry}.desktop (the user's own; the start script updates its Exec line)\")
    endif()
  endforeach()")

# The menu entry, which runs the launcher (a second launcher asks the first to open the client).
install(CODE "
  set(KV_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/OrvaneLauncher\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/com.kelvara.Tova.desktop\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/desktop/com.kelvara.Tova.desktop.in\" \"\${entry}\" @ONLY)
  message(STATUS \"Installing: \${entry}\")")
# The icon in the hicolor theme: the drawing, its renderings at the theme's usual sizes, and the
# one-colour variant that panels and menus recolour.
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/png/com.kelvara.Tova-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME com.kelvara.Tova.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/com.kelvara.Tova.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/com.kelvara.Tova-symbolic.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
# The AppStream description, for software centres (which offer the suite for the maker's USB
# devices).
string(TOUPPER ${KVE_MAKER_VENDOR_HEX} KV_UDEV_VENDOR_UPPER)
configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop/com.kelvara.Tova.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/packaging/com.kelvara.Tova.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/com.kelvara.Tova.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual pages of the commands in bin/, gzipped at install time as Debian keeps them.
set(KV_MAN_PAGES kelvara-tova tova orvane OrvaneLauncher busbounce)
foreach(page IN LISTS KV_MAN_PAGES)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1 ${PROJECT_BINARY_DIR}/packaging/man/${page}.1 @ONLY)
endforeach()
install(CODE "
  set(man \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  file(MAKE_DIRECTORY \"\${man}\")
  foreach(page ${KV_MAN_PAGES})
    execute_process(COMMAND gzip -9 -n -c \"${PROJECT_BINARY_DIR}/packaging/man/\${page}.1\"
      OUTPUT_FILE \"\${man}/\${page}.1.gz\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"gzip of the manual page \${page}.1 failed\")
    endif()
    message(STATUS \"Installing: \${man}/\${page}.1.gz\")
  endforeach()")
