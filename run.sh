#!/usr/bin/env bash
# Installs what Quorrin needs (packages, its PAM service and polkit action), builds it and
# runs it against your home folder: the daemon, when run as root the Endpoint Security
# program too (it needs root for fanotify), and, in a graphical session, the app with its
# window and tray item. Without a display the daemon runs in the foreground. Ctrl-C (or
# quitting the app) stops them all; the app can also register the daemon to start at login
# and start the Endpoint Security program through polkit (under systemd, as a system service
# that outlives run.sh).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
build_dir=${BUILD_DIR:-build}
BUILD_DIR="$build_dir" QUORRIN_CMAKE_ARGS="-DQUORRIN_BUILD_BENCH=OFF" ./scripts/build.sh
./scripts/install-system-files.sh "$build_dir"
# Absolute paths: the app and the system files name these programs by their full path.
contents="$(realpath "$build_dir")/Quorrin.app/Contents"
extension="$contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
# Installed as a systemd service (the app's activation), it runs already: a second one would
# contend with it.
service_runs() {
  [ -d /run/systemd/system ] && systemctl is-active --quiet fr.quorrin.app.endpointsecurity.service
}
if [ "$(id -u)" -eq 0 ] && ! service_runs; then
  "$extension" &
  pids+=($!)
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$contents/MacOS/QuorrinDaemon" &
  pids+=($!)
  "$contents/MacOS/Quorrin"
else
  "$contents/MacOS/QuorrinDaemon"
fi
