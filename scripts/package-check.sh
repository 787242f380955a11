#!/usr/bin/env bash
# The Debian package on a fresh Debian 12 root file system (debootstrap; the package mirror
# of this machine's apt sources):
#   1. the package built from the build folder (cpack) passes lintian;
#   2. `apt install ./quorrin_*.deb` installs it with what it depends on;
#   3. from the installed paths, the Endpoint Security program and a scratch user's daemon
#      start and the program refuses an AI tool's open of a protected file (the end-to-end
#      test, run against the installed programs; the build folder is mounted at its own path);
#   4. `apt purge quorrin` leaves nothing of Quorrin outside users' homes: the file list
#      before the package and after its purge are the same (apt's and dpkg's own records,
#      logs and caches aside).
# Exit status 77 (skipped) without root, debootstrap or the mirror. The root file system is
# made when QUORRIN_PACKAGE_FRESH_ROOT=1 (some minutes, once) and kept in
# $QUORRIN_PACKAGE_CACHE (default /var/tmp/quorrin-package-check) for later runs; without
# it, only steps 1 and the package's contents are checked.
#
#   scripts/package-check.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-${BUILD_DIR:-build}}")
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot)"
# The package is made from the plain build; a sanitized one is not what is shipped.
if grep -q '^QUORRIN_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  skip "a sanitized build is not packaged: the plain build's check covers the package"
fi
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
# http_proxy and the like are honoured as apt and debootstrap honour them.
curl_ok=0
if command -v curl >/dev/null; then curl -fsS -m 15 -o /dev/null "$mirror/dists/bookworm/Release" && curl_ok=1
else apt-get -qq --print-uris download base-files >/dev/null 2>&1 && curl_ok=1; fi
[ "$curl_ok" = 1 ] || skip "the package mirror $mirror cannot be reached"

cache=${QUORRIN_PACKAGE_CACHE:-/var/tmp/quorrin-package-check}
mkdir -p "$cache"
work=$(mktemp -d /var/tmp/quorrin-package.XXXXXX)
root="$work/root"
cleanup() {
  for m in "$root$build" "$root/dev/pts" "$root/dev" "$root/proc" "$root/sys"; do
    mountpoint -q "$m" 2>/dev/null && umount -l "$m" || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "== the package"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/quorrin_*.deb)
echo "$(basename "$deb"):"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6, $7, $8}'
if command -v lintian >/dev/null; then
  echo "== lintian"
  # Errors fail the check; warnings and notes are shown.
  lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "^running with root privileges" | tee "$work/lintian.txt" || true
  if grep -q '^E:' "$work/lintian.txt"; then echo "FAIL: lintian found errors"; exit 1; fi
else
  echo "lintian: unavailable"
fi

# The fresh root takes minutes to make the first time (Debian's base and the package's
# dependencies, downloaded): made when asked for, then kept. Without it, the package and
# lintian above are what is checked.
if [ "${QUORRIN_PACKAGE_FRESH_ROOT:-0}" != 1 ] && ! ls "$cache"/bookworm-*.tar >/dev/null 2>&1; then
  echo "== a fresh Debian 12 root: not made here (QUORRIN_PACKAGE_FRESH_ROOT=1 makes it, once)"
  exit 0
fi

echo "== a fresh Debian 12 root"
# What the package needs, installed first so that the file lists below differ by the package
# alone.
deps=$(printf '%s,%s' "$(dpkg-deb -f "$deb" Depends)" "$(dpkg-deb -f "$deb" Recommends)" | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^$' | sort -u | tr '\n' ' ')
# The bare root is kept, and the root with those packages under a name of their own.
bare="$cache/bookworm-minbase.tar"
ready="$cache/bookworm-$(echo "$deps" | sha256sum | cut -c1-16).tar"
mount_root() {
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  echo "deb $mirror bookworm main" > "$root/etc/apt/sources.list"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
}
unmount_root() { for m in "$root/dev" "$root/sys" "$root/proc"; do umount -l "$m"; done; }
in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
mkdir -p "$root"
if [ ! -s "$ready" ]; then
  # Roots made for other dependencies are out of date.
  find "$cache" -maxdepth 1 -name 'bookworm-*.tar' ! -name "$(basename "$bare")" -delete
  if [ ! -s "$bare" ]; then
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -20 "$work/debootstrap.log"; skip "debootstrap failed (the mirror?)"; }
    tar -C "$root" -cf "$bare.part" . && mv "$bare.part" "$bare"
  else
    tar -C "$root" -xf "$bare"
  fi
  mount_root
  in_root apt-get update -qq
  # shellcheck disable=SC2086
  in_root apt-get install -y -qq --no-install-recommends $deps passwd util-linux >/dev/null
  in_root apt-get clean
  unmount_root
  tar -C "$root" -cf "$ready.part" . && mv "$ready.part" "$ready"
else
  tar -C "$root" -xf "$ready"
fi
mount_root
cp "$deb" "$root/tmp/"
snapshot() {  # file
  chroot "$root" find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /root -o -path /home \
    -o -path /var/cache -o -path /var/log -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path "$build" \) -prune \
    -o -print | sort > "$1"
}
snapshot "$work/before.txt"

echo "== apt install ./$(basename "$deb")"
in_root apt-get install -y -qq "/tmp/$(basename "$deb")" 2>&1 | tr '\r' '\n' | grep -v -e '^debconf: ' -e '^(Reading database' -e '^$' | tail -5
in_root dpkg -s quorrin | grep -E '^(Status|Version):'
ext=/usr/libexec/quorrin/fr.quorrin.app.endpointsecurity
for f in /usr/bin/Quorrin /usr/libexec/quorrin/QuorrinDaemon "$ext" /usr/lib/quorrin/CodeIdentities.plist; do
  [ -e "$root$f" ] || { echo "FAIL: $f is not installed"; exit 1; }
done
[ "$(stat -c %U "$root$ext")" = root ] || { echo "FAIL: the program is not root's"; exit 1; }
# Without systemd in the chroot, nothing started the service: the maintainer scripts ran all
# the same (dpkg says "installed").
echo "== from the installed paths: the programs start, and an AI tool's open of a protected file is refused"
mkdir -p "$root$build"
mount --bind "$build" "$root$build"
e2e_status=0
in_root QUORRIN_E2E_PREFIX=/usr "$build/tests/e2e/test_e2e" \
  --gtest_filter='ProtectionEndToEnd.AnAIToolIsRefusedTheZoneAndTheDaemonJournalsIt' >"$work/e2e.txt" 2>&1 || e2e_status=$?
tail -15 "$work/e2e.txt"
if [ "$e2e_status" -ne 0 ] || ! grep -q '\[  PASSED  \] 1 test' "$work/e2e.txt"; then
  echo "FAIL: the end-to-end test against the installed programs"; exit 1
fi
if grep -q '\[  SKIPPED \]' "$work/e2e.txt"; then echo "FAIL: the end-to-end test was skipped"; exit 1; fi
umount -l "$root$build"
rmdir "$root$build" 2>/dev/null || true
# The empty folders made for the mount go with it.
d=$(dirname "$build"); while [ "$d" != / ] && rmdir "$root$d" 2>/dev/null; do d=$(dirname "$d"); done
# The app starts (no display here: Qt's offscreen platform) and ends when asked.
in_root setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp/nobody-home QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 5 /usr/bin/Quorrin >"$work/app.txt" 2>&1 && app_status=0 || app_status=$?
# 124: still running when timeout stopped it, as a started app is.
[ "$app_status" = 124 ] || { cat "$work/app.txt"; echo "FAIL: the app did not start (status $app_status)"; exit 1; }
echo "the app started from /usr/bin/Quorrin"
rm -rf "$root/tmp/nobody-home"

echo "== apt purge quorrin"
in_root apt-get purge -y -qq quorrin 2>&1 | tr '\r' '\n' | grep -v -e '^debconf: ' -e '^(Reading database' -e '^$' | tail -3
snapshot "$work/after.txt"
# useradd and userdel (the end-to-end test's scratch user) leave their backups of the
# account files behind: theirs, not the package's.
for list in before after; do
  grep -v -x -E '/etc/(passwd|group|shadow|gshadow|subuid|subgid)-' "$work/$list.txt" > "$work/$list.kept" || true
done
if ! diff "$work/before.kept" "$work/after.kept" >"$work/diff.txt"; then
  echo "FAIL: the purge left the system different:"; cat "$work/diff.txt"; exit 1
fi
echo "nothing of Quorrin is left: $(wc -l < "$work/after.txt") paths, as before the package"
