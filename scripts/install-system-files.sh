#!/usr/bin/env bash
# Installs the system files the built app relies on: its PAM service (/etc/pam.d/quorrin,
# the owner's password check; without it the app uses "login") and the polkit action that
# lets pkexec start the Endpoint Security program of this build (or, under systemd, install
# and remove it as a system service). Uses sudo when not root;
# without it, says so and leaves the system as it is. Where the quorrin package is installed,
# these files are the package's and stay as it made them (pkexec then asks for a build's
# program with its general action).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
policy="$build_dir/Quorrin.app/Contents/Resources/fr.quorrin.app.endpointsecurity.policy"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    echo "Not root and no sudo: the PAM service and polkit action are not installed." >&2
    exit 0
  fi
fi
if dpkg-query -W -f='${Status}' quorrin 2>/dev/null | grep -q "install ok installed"; then
  echo "The quorrin package is installed: its PAM service and polkit action stay as they are."
  exit 0
fi
install_file() {  # source destination
  if ! cmp -s "$1" "$2"; then
    $sudo install -D -m 0644 "$1" "$2"
  fi
}
install_file scripts/system/quorrin.pam /etc/pam.d/quorrin
if [ -f "$policy" ] && [ -d /usr/share/polkit-1 ]; then
  install_file "$policy" /usr/share/polkit-1/actions/fr.quorrin.app.endpointsecurity.policy
fi
