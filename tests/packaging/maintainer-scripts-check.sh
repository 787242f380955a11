#!/usr/bin/env bash
# The package's maintainer scripts (as the build configured them) run against a scratch root
# (DPKG_ROOT) with the system's commands replaced by stubs that record their arguments:
#   - removal stops the service, disables the daemon's user unit for every user and for each
#     running user manager (asked as that user, by a name the password database gives),
#     skips what is not a user manager, and stops the app before the daemon by executable;
#     an upgrade stops nothing; a downgrade to a version that keeps nothing in the service's
#     store starts this program beside as a unit of its own, and the unit that stops it;
#   - a downgrade to a package of the app bundle's layout leaves a link to its daemon and app
#     where this package had them (a running daemon follows its own path), never over a file;
#   - purge removes what Quorrin made outside homes (a link put in a folder's place is
#     removed, not followed) and nothing else; removal alone keeps it.
#
#   tests/packaging/maintainer-scripts-check.sh <build folder>
set -euo pipefail
build=$(realpath "$1")
scripts="$build/packaging/debian"
work=$(mktemp -d /tmp/quorrin-maintscripts.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
programs=/usr/libexec/quorrin
app=$programs/Quorrin daemon=$programs/QuorrinDaemon ext=$programs/fr.quorrin.app.endpointsecurity

mkdir -p "$work/bin"
for command in systemctl systemd-run deb-systemd-helper deb-systemd-invoke start-stop-daemon dpkg-maintscript-helper; do
  printf '#!/bin/sh\necho "%s $*" >> "$CALLS"\n' "$command" > "$work/bin/$command"
done
# The unit that leaves links for a downgrade runs here and now against the downgraded root.
cat >> "$work/bin/systemd-run" <<'STUB'
case "$*" in *--unit=fr.quorrin.app.endpointsecurity-downgrade-links.service*/downgraded/*) shift 4; exec "$@" ;; esac
STUB
# Running user managers, a unit that only looks like one, and a name the scripts refuse.
cat >> "$work/bin/systemctl" <<'STUB'
case "$*" in is-active*) [ -z "$ACTIVE" ] || echo active ;; esac
case "$*" in *list-units*)
  printf '%s\n' 'user@1000.service loaded active running User Manager for UID 1000' \
    'user@1000x.service loaded active running Not a manager' \
    'user@1002.service loaded active running User Manager for UID 1002' ;;
esac
STUB
cat > "$work/bin/getent" <<'STUB'
#!/bin/sh
case $2 in 1000) echo 'alice:x:1000:1000::/home/alice:/bin/sh' ;; 1002) echo 'b$(x):x:1002:1002::/:/bin/sh' ;; *) exit 2 ;; esac
STUB
printf '#!/bin/sh\nshift\nexec "$@"\n' > "$work/bin/timeout"
chmod +x "$work/bin"/*

run() {  # root script arguments...
  local root=$1 script=$2
  shift 2
  : > "$work/calls"
  env -i PATH="$work/bin:/usr/bin:/bin" CALLS="$work/calls" DPKG_ROOT="$root" ACTIVE="${ACTIVE:-}" \
    sh "$scripts/$script" "$@" ||
    bad "$script $* ended with $?"
}
expect_calls() {  # what, expected lines
  local what=$1
  shift
  if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi > "$work/expected"
  diff -u "$work/expected" "$work/calls" >&2 || bad "$what"
}

echo "== prerm"
root="$work/root"
mkdir -p "$root/run/systemd/system" "$root$programs"
touch "$root$app" "$root$daemon" "$root$ext"
stop="start-stop-daemon --stop --quiet --oknodo --retry TERM/5/KILL/2 --exec $root"
run "$root" prerm remove
expect_calls "removal under systemd" \
  "deb-systemd-invoke stop fr.quorrin.app.endpointsecurity.service" \
  "systemctl list-units --no-legend --plain --type=service user@*.service" \
  "systemctl --user -M alice@.host disable --now fr.quorrin.daemon.service" \
  "systemctl --user -M alice@.host stop app-fr.quorrin.app@*.service app-fr.quorrin.daemon@*.service" \
  "$stop$app" "$stop$daemon" "$stop$ext"
run "$root" prerm upgrade 1.1.0-1
expect_calls "an upgrade"
# A downgrade to the bundle's layout: once this package's daemon is gone and the older one is
# there, links to the older programs where this package had them; never over a file.
down="$work/downgraded"
mkdir -p "$down/run/systemd/system" "$down$programs/Quorrin.app/Contents/MacOS"
touch "$down$programs/Quorrin.app/Contents/MacOS/Quorrin" "$down$programs/Quorrin.app/Contents/MacOS/QuorrinDaemon" \
  "$down$app"
run "$down" prerm upgrade 1.0.0-2
[ -f "$down$app" ] && [ ! -L "$down$app" ] || bad "a downgrade replaced a program by a link"
[ "$(readlink "$down$daemon")" = Quorrin.app/Contents/MacOS/QuorrinDaemon ] ||
  bad "a downgrade to the bundle's layout leaves no link to the older daemon"
relay=fr.quorrin.app.endpointsecurity-upgrade.service relay_end=fr.quorrin.app.endpointsecurity-upgrade-end.service
chmod +x "$root$ext"
ACTIVE=yes run "$root" prerm upgrade 1.0.0-1
grep -qx "systemctl stop $relay_end $relay" "$work/calls" &&
  grep -q "^systemd-run .*--unit=$relay --service-type=notify .* $ext\$" "$work/calls" &&
  [[ $(tr '\n' ' ' < "$work/calls") == *"--unit=$relay_end "*" _ fr.quorrin.app.endpointsecurity.service $relay "* ]] &&
  ! grep -q -e "^deb-systemd-invoke" -e "^start-stop-daemon" "$work/calls" ||
  { cat "$work/calls" >&2; bad "a downgrade to 1.0.0-1 starts the program beside, and what stops it"; }
ACTIVE=yes run "$root" prerm upgrade 1.1.0-1
expect_calls "an upgrade, the service active"
rm -r "$root/run/systemd/system" "$root$ext"
run "$root" prerm remove
expect_calls "removal without systemd" "$stop$app" "$stop$daemon"

echo "== postrm"
made() {  # root: what Quorrin makes outside homes, and what is not its own
  local r=$1
  mkdir -p "$r/var/lib/fr.quorrin.app.endpointsecurity/keep" "$r/run/quorrin" "$r/run/quorrin-upgrade/state" "$r/var/log/quorrin" \
    "$r/etc/systemd/system" "$r/etc/systemd/user/default.target.wants" "$r/.fr.quorrin.keep/1" "$r/var/lib/other"
  touch "$r/var/lib/fr.quorrin.app.endpointsecurity/state" "$r/run/quorrin/fr.quorrin.app.endpointsecurity" \
    "$r/var/log/quorrin/fr.quorrin.app.endpointsecurity.log" "$r/.fr.quorrin.keep/1/f" "$r/var/lib/other/kept"
  echo '# Installé et retiré par Quorrin' > "$r/etc/systemd/system/fr.quorrin.app.endpointsecurity.service"
  ln -s /usr/lib/systemd/user/fr.quorrin.daemon.service "$r/etc/systemd/user/default.target.wants/fr.quorrin.daemon.service"
}
left() { (cd "$1" && find . -mindepth 1 | sort); }
root="$work/purged"
made "$root"
run "$root" postrm remove
[ ! -L "$root/etc/systemd/user/default.target.wants/fr.quorrin.daemon.service" ] || bad "removal left the unit enabled for all users"
for kept in var/lib/fr.quorrin.app.endpointsecurity/state var/log/quorrin/fr.quorrin.app.endpointsecurity.log .fr.quorrin.keep/1/f; do
  [ -e "$root/$kept" ] || bad "removal took /$kept, which purge alone removes"
done
run "$root" postrm purge
left "$root" > "$work/left"
printf '%s\n' . ./etc ./etc/systemd ./etc/systemd/system ./etc/systemd/user ./etc/systemd/user/default.target.wants \
  ./run ./var ./var/lib ./var/lib/other ./var/lib/other/kept ./var/log | sed 1d > "$work/wanted"
diff -u "$work/wanted" "$work/left" >&2 || bad "purge left something of Quorrin's, or took something else"
# A link where its log folder was: the link goes, what it leads to stays.
root="$work/linked"
mkdir -p "$root/var/log" "$work/elsewhere"
touch "$work/elsewhere/precious"
ln -s "$work/elsewhere" "$root/var/log/quorrin"
run "$root" postrm purge
[ ! -e "$root/var/log/quorrin" ] && [ -e "$work/elsewhere/precious" ] || bad "purge followed a link"
exit $fail
