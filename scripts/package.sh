#!/usr/bin/env bash
# Builds the Debian package of Quorrin: quorrin_<version>-<revision>_<arch>.deb (the revision
# is packaging/debian/changelog's) in the output folder
# (default: the build folder's "package" folder), from the build folder ${BUILD_DIR:-build}
# (configured and built here as far as the package needs). Install it with
#   sudo apt install ./quorrin_*.deb
#
#   scripts/package.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
out=${1:-$build_dir/package}
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${QUORRIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target Quorrin QuorrinDaemon fr.quorrin.app.endpointsecurity \
  quorrin_bundle quorrin_changelog
mkdir -p "$out"
out=$(realpath "$out")
rm -f "$out"/quorrin_*.deb
# The files are stripped before the identity record is made from them (cmake/Install.cmake).
(cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/quorrin_*.deb
