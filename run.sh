#!/usr/bin/env bash
# Installs what Quorrin needs, builds it and runs the monitoring back end in the
# foreground against your home folder: the daemon, and when run as root the Endpoint
# Security program too (it needs root for fanotify). Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
build_dir=${BUILD_DIR:-build}
BUILD_DIR="$build_dir" QUORRIN_CMAKE_ARGS="-DQUORRIN_BUILD_BENCH=OFF" ./scripts/build.sh
contents="$build_dir/Quorrin.app/Contents"
extension="$contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity"
if [ "$(id -u)" -eq 0 ]; then
  "$extension" &
  extension_pid=$!
  trap 'kill -TERM "$extension_pid" 2>/dev/null || true; wait "$extension_pid" 2>/dev/null || true' EXIT
fi
"$contents/MacOS/QuorrinDaemon"
