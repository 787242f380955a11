#!/usr/bin/env bash
# Checks the installed tree of a build (cmake/Install.cmake) without installing anything on
# this machine: `cmake --install` into a scratch DESTDIR, plain and stripped. The files are
# where the system looks for them, the identity record (/usr/lib/quorrin) lists the
# installed programs with the content hashes of the files installed (the stripped ones when
# the installation strips), the installed daemon finds its installation and starts, and the
# programs answer --help and --version without starting, the package installs no autostart
# entry for every user, and the desktop entry, the AppStream metainfo and the systemd units
# pass their validators.
#
#   scripts/install-check.sh [build folder]
set -euo pipefail
build=$(realpath "${1:-${BUILD_DIR:-build}}")
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
scratch=$(mktemp -d /tmp/quorrin-install-check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
system_units=$(sed -n 's/^QUORRIN_SYSTEMD_SYSTEM_UNIT_DIR:PATH=//p' "$build/CMakeCache.txt")
user_units=$(sed -n 's/^QUORRIN_SYSTEMD_USER_UNIT_DIR:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr ] || bad "install prefix is '$prefix', not /usr"
# The programs, relative to the prefix (as the identity record names them).
ext=libexec/quorrin/fr.quorrin.app.endpointsecurity
programs=(libexec/quorrin/Quorrin libexec/quorrin/QuorrinDaemon "$ext")
record=/usr/lib/quorrin/CodeIdentities.plist
old_bundle=/usr/libexec/quorrin/Quorrin.app

# The recorded hash of each program, against the file installed.
check_record() {  # destdir
  [ -f "$1$record" ] || { bad "no identity record at $1$record"; return; }
  for p in "${programs[@]}"; do
    local hash
    hash=$(sha256sum "$1/usr/$p" | cut -d' ' -f1)
    grep -A6 "<string>$p</string>" "$1$record" | grep -q "<string>$hash</string>" ||
      bad "the record does not hold the installed $p's hash ($1)"
  done
}

plain="$scratch/plain"
DESTDIR="$plain" cmake --install "$build" >/dev/null
stripped="$scratch/stripped"
DESTDIR="$stripped" cmake --install "$build" --strip >/dev/null

echo "== installed tree"
(cd "$plain" && find . -mindepth 1 \( -type f -o -type l \) | sort | sed 's|^\.||')
for f in /usr/bin/Quorrin /usr/share/quorrin/Info.plist /usr/share/quorrin/fr.quorrin.app.endpointsecurity.plist \
         $system_units/fr.quorrin.app.endpointsecurity.service $user_units/fr.quorrin.daemon.service \
         $system_units/user@.service.d/fr.quorrin.app.endpointsecurity.conf \
         /usr/share/polkit-1/actions/fr.quorrin.app.endpointsecurity.policy \
         /etc/pam.d/quorrin /usr/share/applications/fr.quorrin.app.desktop /usr/share/metainfo/fr.quorrin.app.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/fr.quorrin.app.svg /usr/share/icons/hicolor/256x256/apps/fr.quorrin.app.png \
         /usr/share/doc/quorrin/copyright /usr/share/doc/quorrin/changelog.Debian.gz \
         /usr/share/man/man1/Quorrin.1.gz /usr/share/man/man1/QuorrinDaemon.1.gz \
         /usr/share/man/man8/fr.quorrin.app.endpointsecurity.8.gz; do
  [ -e "$plain$f" ] || bad "$f is not installed"
done
for p in "${programs[@]}"; do [ -x "$plain/usr/$p" ] && [ ! -L "$plain/usr/$p" ] || bad "/usr/$p is not installed"; done
# The daemon starts only where the app registered it for its user: nothing for every user.
[ ! -e "$plain/etc/xdg/autostart" ] || bad "an autostart entry for every user is installed"
[ "$(readlink "$plain/usr/bin/Quorrin")" = ../libexec/quorrin/Quorrin ] ||
  bad "/usr/bin/Quorrin does not lead to the installed app"
# For one release, the app and the daemon at their former places lead to the installed
# programs; nothing else is left there.
for name in Quorrin QuorrinDaemon; do
  [ "$(realpath -m "$plain$old_bundle/Contents/MacOS/$name")" = "$(realpath -m "$plain/usr/libexec/quorrin/$name")" ] ||
    bad "$old_bundle/Contents/MacOS/$name does not lead to the installed $name"
done
left=$(cd "$plain$old_bundle" && find . -mindepth 1 ! -type d | sort | tr '\n' ' ')
[ "$left" = "./Contents/MacOS/Quorrin ./Contents/MacOS/QuorrinDaemon " ] || bad "the former bundle holds: $left"
starter=/usr/libexec/quorrin/fr.quorrin.app.endpointsecurity-start
grep -qx "ExecStart=$starter /usr/$ext" "$plain$system_units/fr.quorrin.app.endpointsecurity.service" ||
  bad "the system unit does not run the installed program through its starter"
# The starter executes no other file to start: linked statically.
[ -x "$plain$starter" ] && ! readelf -l "$plain$starter" 2>/dev/null | grep -q "Requesting program interpreter" ||
  bad "$starter is not installed, or needs a loader"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">/usr/$ext</annotate>" \
  "$plain/usr/share/polkit-1/actions/fr.quorrin.app.endpointsecurity.policy" || bad "the polkit action names another program"

echo "== identity records"
check_record "$plain"
check_record "$stripped"
# The stripped install recorded the stripped files, not the build's.
if cmp -s "$plain/usr/${programs[1]}" "$stripped/usr/${programs[1]}"; then
  bad "--strip left the daemon as it was"
fi

echo "== the installed daemon starts"
home="$scratch/home"
mkdir -p "$home" "$scratch/run" "$scratch/p"
chmod 0700 "$scratch/run"
HOME="$home" XDG_RUNTIME_DIR="$scratch/run" QUORRIN_XPC_USER_DIR="$scratch/run" QUORRIN_LOG_DIR="$scratch/log" QUORRIN_XPC_PRIVILEGED_DIR="$scratch/p" \
  timeout 10 "$stripped/usr/libexec/quorrin/QuorrinDaemon" >"$scratch/daemon.out" 2>&1 &
daemon_pid=$!
# Started: alive, with its service's socket made (a state, not a line it prints).
started=0
for _ in $(seq 100); do
  kill -0 "$daemon_pid" 2>/dev/null || break
  if [ -S "$scratch/run/fr.quorrin.daemon.xpc" ]; then started=1; break; fi
  sleep 0.05
done
kill "$daemon_pid" 2>/dev/null || true
wait "$daemon_pid" 2>/dev/null || true
[ "$started" = 1 ] || { cat "$scratch/daemon.out" >&2; bad "the installed daemon did not start"; }

echo "== --help and --version"
# Answered before anything starts: no display (the app would need one), no root step.
version=$(sed -n 's/^QUORRIN_SHORT_VERSION:STRING=//p' "$build/CMakeCache.txt")
for p in "${programs[@]}"; do
  name=$(basename "$p")
  out=$(env -i PATH=/usr/bin:/bin "$stripped/usr/$p" --version 2>&1) || bad "$name --version ended with $?"
  [ "$out" = "$name $version" ] || bad "$name --version said: $out"
  out=$(env -i PATH=/usr/bin:/bin "$stripped/usr/$p" --help 2>&1) || bad "$name --help ended with $?"
  case $out in "Usage : $name "*) ;; *) bad "$name --help said: $out" ;; esac
done
echo "the three programs answer them"

echo "== validators"
if command -v desktop-file-validate >/dev/null; then
  for d in usr/share/applications/fr.quorrin.app.desktop; do
    echo "desktop-file-validate $d:"; desktop-file-validate "$plain/$d" || bad "desktop-file-validate $d"
  done
else echo "desktop-file-validate: unavailable (desktop-file-utils not installed)"; fi
if command -v appstreamcli >/dev/null; then
  echo "appstreamcli validate:"
  appstreamcli validate --no-net --explain "$plain/usr/share/metainfo/fr.quorrin.app.metainfo.xml" || bad "appstreamcli validate"
else echo "appstreamcli: unavailable (appstream not installed)"; fi
if command -v systemd-analyze >/dev/null; then
  # systemd reads each unit as it would on this machine; its program is the installed one,
  # in the scratch tree, and its manual page (Documentation=) the installed one.
  mkdir -p "$scratch/verify/system" "$scratch/verify/user"
  for u in "$system_units/fr.quorrin.app.endpointsecurity.service" "$user_units/fr.quorrin.daemon.service"; do
    scope=system; case $u in "$user_units"/*) scope=user ;; esac
    sed "s|^ExecStart=/|ExecStart=$stripped/|" "$plain$u" > "$scratch/verify/$scope/$(basename "$u")"
    echo "systemd-analyze verify $u:"
    out=$(MANPATH="$plain/usr/share/man" XDG_RUNTIME_DIR="$scratch/run" systemd-analyze verify --$scope "$scratch/verify/$scope/$(basename "$u")" 2>&1) || bad "systemd-analyze verify $u"
    [ -z "$out" ] || { echo "$out"; bad "systemd-analyze verify $u said something"; }
  done
else echo "systemd-analyze: unavailable"; fi
exit $fail
