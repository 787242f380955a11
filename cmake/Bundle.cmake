# Assembles build/Quorrin.app/Contents: the app's main executable, the daemon with its
# launch-agent description, the extension under Library/SystemExtensions, and in Resources
# the PAM service and polkit action files the set-up installs; the extension's starter
# beside it. This is the build's layout, which the tests and a run from the build tree use
# (platform/core/Installation knows it); the installed tree is a Linux one (Install.cmake).
set(QUORRIN_BUNDLE_DIR "${PROJECT_BINARY_DIR}/Quorrin.app" CACHE INTERNAL "")
set(_contents "${QUORRIN_BUNDLE_DIR}/Contents")
set(_ext_contents "${_contents}/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents")

set(BUNDLE_ID "fr.quorrin.app")
set(BUNDLE_NAME "Quorrin")
set(BUNDLE_EXECUTABLE "Quorrin")
set(BUNDLE_TYPE "APPL")
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/Info.plist.in ${_contents}/Info.plist @ONLY)
set(BUNDLE_ID "fr.quorrin.app.endpointsecurity")
set(BUNDLE_NAME "fr.quorrin.app.endpointsecurity")
set(BUNDLE_EXECUTABLE "fr.quorrin.app.endpointsecurity")
set(BUNDLE_TYPE "SYSX")
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/Info.plist.in ${_ext_contents}/Info.plist @ONLY)
# The polkit action that lets pkexec start the extension's program (installed by the set-up).
set(QUORRIN_EXTENSION_EXECUTABLE "${_ext_contents}/MacOS/fr.quorrin.app.endpointsecurity")
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/fr.quorrin.app.endpointsecurity.policy.in
  ${_contents}/Resources/fr.quorrin.app.endpointsecurity.policy @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/fr.quorrin.daemon.plist.in
  ${_contents}/Library/LaunchAgents/fr.quorrin.daemon.plist @ONLY)

# Identity record of the three executables (platform/xpc checks peers against it).
include(${PROJECT_SOURCE_DIR}/cmake/RecordIdentities.cmake)
set(_identity_manifest "${PROJECT_BINARY_DIR}/Quorrin.identities.cmake")
quorrin_identity_manifest(${_identity_manifest} TEAM "${QUORRIN_TEAM_ID}"
  EXECUTABLE "Contents/MacOS/Quorrin" "fr.quorrin.app"
  EXECUTABLE "Contents/MacOS/QuorrinDaemon" "QuorrinDaemon" "fr.quorrin.daemon.xpc"
  EXECUTABLE "Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity"
    "fr.quorrin.app.endpointsecurity" "${QUORRIN_TEAM_ID}.fr.quorrin.app.endpointsecurity.xpc")

add_custom_target(quorrin_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_contents}/MacOS ${_ext_contents}/MacOS
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Quorrin> ${_contents}/MacOS/Quorrin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:QuorrinDaemon> ${_contents}/MacOS/QuorrinDaemon
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fr.quorrin.app.endpointsecurity>
          ${_ext_contents}/MacOS/fr.quorrin.app.endpointsecurity
  COMMAND ${CMAKE_COMMAND} -DBUNDLE=${QUORRIN_BUNDLE_DIR} -DMANIFEST=${_identity_manifest}
          -P ${PROJECT_SOURCE_DIR}/cmake/RecordIdentities.cmake
  # The root program's starter beside the bundle, where the package installs it too: a build
  # installed as a service runs through it as the package does.
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fr.quorrin.app.endpointsecurity-start>
          ${PROJECT_BINARY_DIR}/fr.quorrin.app.endpointsecurity-start
  DEPENDS Quorrin QuorrinDaemon fr.quorrin.app.endpointsecurity fr.quorrin.app.endpointsecurity-start
  COMMENT "Assembling Quorrin.app")
