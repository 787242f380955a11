#!/usr/bin/env bash
# Installs the Debian packages Quorrin builds with, only those that are missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev libssl-dev libicu-dev libplist-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev
  # lrelease and its CMake functions: the English translation file compiled at build time.
  qt6-tools-dev qt6-l10n-tools
  # Qt's own texts (file dialog, message-box buttons) in the app's other language.
  qt6-translations-l10n
  # The app's faces (DejaVu Sans, DejaVu Sans Mono) and its icon set (Material Icons).
  fonts-dejavu-core fonts-material-design-icons-iconfont
  libpam0g-dev libpam-wrapper dbus pkexec
  # The package's checks: its validators, and a fresh Debian root to install it on.
  desktop-file-utils appstream lintian debootstrap
  # The installed-system check: a container that systemd boots.
  systemd-container
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
