# Install rules and the Debian package.
#
# The installed tree is a Linux one (platform/core/Installation says where each program finds
# the others):
#   <libexecdir>/quorrin/   the app (Quorrin), the daemon (QuorrinDaemon), the Endpoint
#                           Security program and its starter; <bindir>/Quorrin links to the app
#   <libdir>/quorrin/CodeIdentities.plist   the identity record the peer check reads
#   <datadir>/quorrin/      the version information of the app and of the root program
# Everything the system reads from fixed places (the system and user units, the polkit
# action, the PAM service, the desktop entry, icons and AppStream metainfo) is installed
# where the system looks for it. No autostart entry is installed for every user: the daemon
# starts only where the app registered it for its user (an entry in that user's own
# autostart folder).
#
# The identity record is written at install time from the installed files (after `strip`
# when the installation strips), so its content hashes are those of the files that run.
#
#   DESTDIR=/tmp/q cmake --install build            # the tree under /tmp/q/usr, /tmp/q/etc
#   scripts/package.sh                               # the Debian package (see there)
include(GNUInstallDirs)

set(QUORRIN_INSTALL_PROGRAMS "${CMAKE_INSTALL_LIBEXECDIR}/quorrin")
set(QUORRIN_INSTALL_FULL_PROGRAMS "${CMAKE_INSTALL_FULL_LIBEXECDIR}/quorrin")
set(QUORRIN_INSTALLED_APP "${QUORRIN_INSTALL_FULL_PROGRAMS}/Quorrin")
set(QUORRIN_INSTALLED_EXTENSION "${QUORRIN_INSTALL_FULL_PROGRAMS}/fr.quorrin.app.endpointsecurity")
set(QUORRIN_INSTALLED_DAEMON "${QUORRIN_INSTALL_FULL_PROGRAMS}/QuorrinDaemon")
set(QUORRIN_INSTALLED_STARTER "${QUORRIN_INSTALL_FULL_PROGRAMS}/fr.quorrin.app.endpointsecurity-start")
# Not under the multiarch library folder: the programs look for it at <prefix>/lib/quorrin.
set(QUORRIN_INSTALLED_RECORD "${CMAKE_INSTALL_PREFIX}/lib/quorrin/CodeIdentities.plist")
# Where packages before 1.0.0-3 installed the app bundle (the maintainer scripts and the
# compatibility links below).
set(QUORRIN_OLD_BUNDLE "${CMAKE_INSTALL_FULL_LIBEXECDIR}/quorrin/Quorrin.app")
if(NOT CMAKE_INSTALL_FULL_BINDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/bin"
   OR NOT CMAKE_INSTALL_FULL_LIBEXECDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/libexec"
   OR NOT CMAKE_INSTALL_FULL_DATADIR STREQUAL "${CMAKE_INSTALL_PREFIX}/share")
  message(FATAL_ERROR "The installed programs find each other under <prefix>/libexec, <prefix>/lib and <prefix>/share")
endif()

# Folders the system reads at fixed places whatever the prefix (systemd, polkit, PAM).
# systemd's own say where packages put their units (Debian 12: system units under /lib).
pkg_get_variable(_system_units systemd systemdsystemunitdir)
pkg_get_variable(_user_units systemd systemduserunitdir)
if(NOT _system_units)
  set(_system_units "/lib/systemd/system")
endif()
if(NOT _user_units)
  set(_user_units "/usr/lib/systemd/user")
endif()
set(QUORRIN_SYSTEMD_SYSTEM_UNIT_DIR "${_system_units}" CACHE PATH "systemd's folder of packaged system units")
set(QUORRIN_SYSTEMD_USER_UNIT_DIR "${_user_units}" CACHE PATH "systemd's folder of packaged user units")
set(QUORRIN_POLKIT_ACTION_DIR "/usr/share/polkit-1/actions" CACHE PATH "polkit's folder of actions")
set(QUORRIN_PAM_DIR "/etc/pam.d" CACHE PATH "PAM's folder of services")
# Where earlier packages put an autostart entry for every user (the maintainer scripts
# remove it on upgrade).
set(QUORRIN_AUTOSTART_DIR "/etc/xdg/autostart" CACHE PATH "XDG autostart folder of the system")

set(_pkg "${PROJECT_SOURCE_DIR}/packaging")
set(_gen "${PROJECT_BINARY_DIR}/packaging")

# The programs, their version information and the identity record.
install(TARGETS Quorrin QuorrinDaemon fr.quorrin.app.endpointsecurity fr.quorrin.app.endpointsecurity-start
  RUNTIME DESTINATION "${QUORRIN_INSTALL_PROGRAMS}")
install(FILES "${QUORRIN_BUNDLE_DIR}/Contents/Info.plist" DESTINATION "${CMAKE_INSTALL_DATADIR}/quorrin")
install(FILES "${QUORRIN_BUNDLE_DIR}/Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/Info.plist"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/quorrin" RENAME fr.quorrin.app.endpointsecurity.plist)
# The identity record, from the files just installed (stripped, when they were).
include(${PROJECT_SOURCE_DIR}/cmake/RecordIdentities.cmake)
set(_installed_manifest "${PROJECT_BINARY_DIR}/Quorrin.installed-identities.cmake")
quorrin_identity_manifest(${_installed_manifest} TEAM "${QUORRIN_TEAM_ID}"
  EXECUTABLE "${QUORRIN_INSTALL_PROGRAMS}/Quorrin" "fr.quorrin.app"
  EXECUTABLE "${QUORRIN_INSTALL_PROGRAMS}/QuorrinDaemon" "QuorrinDaemon" "fr.quorrin.daemon.xpc"
  EXECUTABLE "${QUORRIN_INSTALL_PROGRAMS}/fr.quorrin.app.endpointsecurity"
    "fr.quorrin.app.endpointsecurity" "${QUORRIN_TEAM_ID}.fr.quorrin.app.endpointsecurity.xpc")
install(CODE "
  set(_prefix \"\$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\" -DBUNDLE=\${_prefix}
                    -DMANIFEST=${_installed_manifest}
                    -DRECORD=\$ENV{DESTDIR}${QUORRIN_INSTALLED_RECORD}
                    -P ${PROJECT_SOURCE_DIR}/cmake/RecordIdentities.cmake
                  RESULT_VARIABLE _recorded)
  if(NOT _recorded EQUAL 0)
    message(FATAL_ERROR \"The identity record under \${_prefix} could not be written\")
  endif()
  message(STATUS \"Recorded: \$ENV{DESTDIR}${QUORRIN_INSTALLED_RECORD}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}${QUORRIN_INSTALLED_RECORD}\")
")
# The app on the PATH; and, for one release, the app and the daemon at the places packages
# before 1.0.0-3 had them: users' autostart entries and units made from them name those paths
# until the app registers its daemon again, and a daemon of such a package that runs during
# the upgrade takes up the new program through its own path (it follows a new file there).
# The kernel resolves the links: what runs is the new program, at its new path.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
  file(CREATE_LINK \"../libexec/quorrin/Quorrin\" \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/Quorrin\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/Quorrin\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${QUORRIN_OLD_BUNDLE}/Contents/MacOS\")
  foreach(_program Quorrin QuorrinDaemon)
    file(CREATE_LINK \"../../../\${_program}\" \"\$ENV{DESTDIR}${QUORRIN_OLD_BUNDLE}/Contents/MacOS/\${_program}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}${QUORRIN_OLD_BUNDLE}/Contents/MacOS/\${_program}\")
  endforeach()
")

# System files, made from templates with the installed paths.
configure_file(${_pkg}/fr.quorrin.app.endpointsecurity.service.in ${_gen}/fr.quorrin.app.endpointsecurity.service @ONLY)
configure_file(${_pkg}/fr.quorrin.daemon.service.in ${_gen}/fr.quorrin.daemon.service @ONLY)
configure_file(${_pkg}/fr.quorrin.app.desktop.in ${_gen}/fr.quorrin.app.desktop @ONLY)
configure_file(${_pkg}/fr.quorrin.app.metainfo.xml.in ${_gen}/fr.quorrin.app.metainfo.xml @ONLY)
set(QUORRIN_EXTENSION_EXECUTABLE "${QUORRIN_INSTALLED_EXTENSION}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/fr.quorrin.app.endpointsecurity.policy.in
  ${_gen}/fr.quorrin.app.endpointsecurity.policy @ONLY)

install(FILES ${_gen}/fr.quorrin.app.endpointsecurity.service DESTINATION "${QUORRIN_SYSTEMD_SYSTEM_UNIT_DIR}")
install(FILES ${_gen}/fr.quorrin.daemon.service DESTINATION "${QUORRIN_SYSTEMD_USER_UNIT_DIR}")
# Every user's manager ordered after the service (ordering only).
install(FILES ${_pkg}/user@.service.d-fr.quorrin.conf DESTINATION "${QUORRIN_SYSTEMD_SYSTEM_UNIT_DIR}/user@.service.d"
  RENAME fr.quorrin.app.endpointsecurity.conf)
install(FILES ${_gen}/fr.quorrin.app.endpointsecurity.policy DESTINATION "${QUORRIN_POLKIT_ACTION_DIR}")
install(FILES ${PROJECT_SOURCE_DIR}/scripts/system/quorrin.pam DESTINATION "${QUORRIN_PAM_DIR}" RENAME quorrin)
install(FILES ${_gen}/fr.quorrin.app.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES ${_gen}/fr.quorrin.app.metainfo.xml DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES ${_pkg}/icons/fr.quorrin.app.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 48 128 256)
  install(FILES ${_pkg}/icons/fr.quorrin.app-${size}.png
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME fr.quorrin.app.png)
endforeach()
# Debian's documentation folder: the copyright and the changelog.
set(_doc "${CMAKE_INSTALL_DATADIR}/doc/quorrin")
install(FILES ${_pkg}/debian/copyright DESTINATION "${_doc}")
add_custom_command(OUTPUT ${_gen}/changelog.Debian.gz
  COMMAND gzip -n -9 -c ${_pkg}/debian/changelog > ${_gen}/changelog.Debian.gz
  DEPENDS ${_pkg}/debian/changelog)
# The manual pages of the three programs: the app's and the daemon's in section 1, the root
# program's in section 8.
set(_manuals "quorrin.1|Quorrin|1" "QuorrinDaemon.1|QuorrinDaemon|1"
  "fr.quorrin.app.endpointsecurity.8|fr.quorrin.app.endpointsecurity|8")
set(_manual_pages "")
foreach(entry IN LISTS _manuals)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 _source)
  list(GET parts 1 _name)
  list(GET parts 2 _section)
  configure_file(${_pkg}/${_source} ${_gen}/${_name}.${_section} @ONLY)
  add_custom_command(OUTPUT ${_gen}/${_name}.${_section}.gz
    COMMAND gzip -n -9 -c ${_gen}/${_name}.${_section} > ${_gen}/${_name}.${_section}.gz
    DEPENDS ${_gen}/${_name}.${_section})
  install(FILES ${_gen}/${_name}.${_section}.gz DESTINATION "${CMAKE_INSTALL_MANDIR}/man${_section}")
  list(APPEND _manual_pages ${_gen}/${_name}.${_section}.gz)
endforeach()
add_custom_target(quorrin_changelog ALL DEPENDS ${_gen}/changelog.Debian.gz ${_manual_pages})
install(FILES ${_gen}/changelog.Debian.gz DESTINATION "${_doc}")
# What lintian says that does not concern a package made outside Debian's archive.
install(FILES ${_pkg}/debian/lintian-overrides DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME quorrin)

# The Debian package (scripts/package.sh): the installed tree above with the maintainer
# scripts, which enable the service on installation, stop it and every user's daemon on
# removal and remove Quorrin's system state on purge.
configure_file(${_pkg}/debian/conffiles.in ${_gen}/debian/conffiles @ONLY)
foreach(script preinst postinst prerm postrm)
  configure_file(${_pkg}/debian/${script} ${_gen}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorrin")
set(CPACK_PACKAGE_VENDOR "Quorrin")
set(CPACK_PACKAGE_CONTACT "Quorrin <quorrin@quorrin.fr>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watches what AI tools reach and do on this computer")
set(CPACK_PACKAGE_DESCRIPTION "Quorrin inventories AI apps, their MCP servers, AI browser extensions
and privacy grants; watches file activity in the folders declared sensitive
and attributes it to AI tools; keeps a journal of it; and in Protection mode
refuses AI command-line tools access to protected folders, or asks first.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's revision is the changelog's: its first entry names this version.
file(STRINGS ${_pkg}/debian/changelog _latest LIMIT_COUNT 1)
if(NOT _latest MATCHES "^quorrin \\(([^-)]+)-([0-9]+)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog's first entry is not quorrin (${PROJECT_VERSION}-<revision>): ${_latest}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg}/debian/changelog)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorrin.fr")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec: the app asks for the Endpoint Security program through polkit; systemd: its service.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, systemd, fonts-dejavu-core, fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_gen}/debian/conffiles ${_gen}/debian/preinst ${_gen}/debian/postinst ${_gen}/debian/prerm ${_gen}/debian/postrm)
include(CPack)

# The installed tree (a scratch DESTDIR: files, identity records, validators), and the
# package on a fresh Debian 12 root (root, debootstrap and the mirror; skipped otherwise). The
# first run on a machine makes the root (debootstrap and the dependencies: minutes, as the
# mirror allows); later runs reuse it from /var/tmp and take some five minutes.
add_test(NAME install_tree_check COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/install-check.sh ${PROJECT_BINARY_DIR})
# The programs' --help and --version in each language, against their manual pages.
add_test(NAME program_help_languages COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/help-check.sh ${PROJECT_BINARY_DIR})
# The maintainer scripts' logic, against a scratch root with stubbed system commands.
add_test(NAME package_maintainer_scripts COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/maintainer-scripts-check.sh ${PROJECT_BINARY_DIR})
add_test(NAME package_fresh_debian COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/package-check.sh ${PROJECT_BINARY_DIR})
# It starts the real Endpoint Security program, which follows every process of the machine.
set_tests_properties(package_fresh_debian PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1500 RESOURCE_LOCK quorrin_e2e)

# The package installed on a Debian 12 system that systemd boots (a container over this
# machine's root): the programs run by their service and user unit, Protection against them,
# kill -9, an upgrade, six kills within ten seconds and a restart under a tool's reads, a boot
# with a lingering user's tool, removal and purge. Root and systemd-nspawn;
# skipped otherwise, and under a sanitized build. Its self-check runs everywhere.
add_test(NAME installed_system_check COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/installed-check.sh ${PROJECT_BINARY_DIR})
set_tests_properties(installed_system_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 RESOURCE_LOCK quorrin_e2e)
add_test(NAME installed_system_check_self_check
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/installed-check.sh --self-check ${PROJECT_BINARY_DIR})
