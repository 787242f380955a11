#!/usr/bin/env bash
# Runs the real app as a person meets it, on a virtual display, and photographs it: a scratch
# home seeded with AI tools' configurations, sensitive folders and file activity; the daemon
# and the app of the built bundle; each section of the main window, then the first-run
# wizard; light, dark and automatic, at 1040×720 and 1440×920, in French and in English.
#
#   scripts/screen-tour.sh [output folder]      (default: build/tour)
#
# QUORRIN_TOUR_LANGUAGES ("fr en"), QUORRIN_TOUR_THEMES ("Clair Sombre Automatique") and
# QUORRIN_TOUR_PARTS ("sections wizard") narrow the run. "Automatique", the theme a newcomer
# gets, follows the desktop: the virtual display states no preference, so it is the light
# design, pictured as "auto".
#
# Needs a built tree (./scripts/build.sh) and, for the display and the pictures, Xvfb,
# xdotool and ImageMagick, and for pressing the wizard's buttons by their texts the
# accessibility bus (at-spi2-core) and its Python bindings, installed here when missing. It is kept out of CI: it runs the
# programs for real, for a person to look at the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
out=$(realpath -m "${1:-$build_dir/tour}")
contents="$(realpath "$build_dir")/Quorrin.app/Contents"
app="$contents/MacOS/Quorrin"
daemon="$contents/MacOS/QuorrinDaemon"
for program in "$app" "$daemon"; do
  [ -x "$program" ] || { echo "missing $program: build first (./scripts/build.sh)" >&2; exit 1; }
done

missing=()
for p in xvfb xdotool imagemagick dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p "$out"

# Everything this script starts, ended by its own process id.
pids=()
stop() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop EXIT

# A free display number.
display=77
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
# The display goes too, however the run ends.
trap 'stop; kill -TERM "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb

# A home with what a person using AI tools has: their configurations, sensitive folders with
# files in them, and the app's choices (`onboarded`: the wizard was finished). The programs'
# sockets go in a folder of its own, apart from any Quorrin already running.
seed_home() {
  local home=$1 language=$2 appearance=$3 onboarded=$4
  mkdir -m 700 "$home/run"
  mkdir -p "$home/.ssh" "$home/.aws" "$home/.cursor" "$home/.codex" "$home/Documents/Clients" \
    "$home/.config/quorrin"
  printf 'Host build\n  HostName build.example.org\n' >"$home/.ssh/config"
  printf 'build.example.org ssh-ed25519 AAAAC3Nza\n' >"$home/.ssh/known_hosts"
  printf '[default]\naws_access_key_id = AKIAEXAMPLE\n' >"$home/.aws/credentials"
  printf 'x\n' >"$home/.aws/old-token"
  printf 'Contrat 2026\n' >"$home/Documents/Clients/contrat.txt"
  cat >"$home/.claude.json" <<'JSON'
{ "mcpServers": { "filesystem": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "~/Documents"] },
                  "github": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"] } } }
JSON
  cat >"$home/.cursor/mcp.json" <<'JSON'
{ "mcpServers": { "postgres": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-postgres", "postgresql://localhost/app"] } } }
JSON
  printf '[mcp_servers.docs]\ncommand = "uvx"\nargs = ["mcp-server-fetch"]\n' >"$home/.codex/config.toml"
  local settings
  settings=$(printf '{"appearance":"%s"}' "$appearance" | base64 -w0)
  cat >"$home/.config/quorrin/fr.quorrin.app.json" <<JSON
{ "AppleLanguages": ["$language"], "Quorrin.hasOnboarded": $onboarded, "app.settings.v1": { "\$data": "$settings" } }
JSON
}

# Waits for the app's window and gives its id.
app_window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^Quorrin$' 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "the app's window did not show" >&2; return 1; }
  echo "$id"
}

shoot() {  # window, file
  sleep 0.8
  import -window "$1" "$2"
  echo "  $2"
}

# The sidebar's rows, from the top of the window: its first row, then one row per section.
sidebar_x=110
first_row_y=${QUORRIN_TOUR_FIRST_ROW_Y:-176}
sections=(dashboard inventory activity rules zones reports settings)

for language in ${QUORRIN_TOUR_LANGUAGES:-fr en}; do
  for appearance in ${QUORRIN_TOUR_THEMES:-Clair Sombre Automatique}; do
    case $appearance in
      Clair) theme=light ;;
      Sombre) theme=dark ;;
      *) theme=auto ;;
    esac
    parts=${QUORRIN_TOUR_PARTS:-sections wizard}
    home=$(mktemp -d /tmp/quorrin-tour-XXXXXX)
    seed_home "$home" "$language" "$appearance" true
    if [[ " $parts " == *" sections "* ]]; then
      echo "$language $theme: $home"
      HOME="$home" XDG_RUNTIME_DIR="$home/run" "$daemon" >"$home/daemon.out" 2>&1 &
      pids+=($!)
      sleep 1.5
      # File activity in the sensitive folders, seen by the running daemon.
      printf 'other.example.org ssh-ed25519 AAAAC3Nzb\n' >>"$home/.ssh/known_hosts"
      printf 'Host other\n' >>"$home/.ssh/config"
      printf 'aws_secret_access_key = x\n' >>"$home/.aws/credentials"
      # A removal and a rename, each one thing the user did.
      rm "$home/.aws/old-token"
      mv "$home/.ssh/config" "$home/.ssh/config.old"
      HOME="$home" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS= "$app" >"$home/app.out" 2>&1 &
      pids+=($!)
      window=$(app_window)
      for size in 1040x720 1440x920; do
        xdotool windowsize --sync "$window" "${size%x*}" "${size#*x}" 2>/dev/null || true
        xdotool windowmove --sync "$window" 0 0 2>/dev/null || true
        sleep 0.5
        xdotool mousemove --window "$window" "$sidebar_x" "$first_row_y" click 1
        for i in "${!sections[@]}"; do
          shoot "$window" "$out/${sections[$i]}-$theme-$size-$language.png"
          xdotool key --window "$window" Down
        done
      done
      stop
    fi
    rm -rf "$home"
    [[ " $parts " == *" wizard "* ]] || continue
    # The first-run wizard, in a home where it was never finished, walked by its buttons'
    # texts through the accessibility bus of a session bus of its own (which offers no
    # notification service, as on a bare desktop).
    home=$(mktemp -d /tmp/quorrin-tour-XXXXXX)
    seed_home "$home" "$language" "$appearance" false
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    bus_address=$(sed -n 1p <<<"$bus")
    pids+=("$(sed -n 2p <<<"$bus")")
    export DBUS_SESSION_BUS_ADDRESS="$bus_address"
    HOME="$home" XDG_RUNTIME_DIR="$home/run" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >"$home/app.out" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    window=$(app_window)
    if [ "$language" = en ]; then skip="Skip for now" finish="Finish"; else skip="Passer pour le moment" finish="Terminer"; fi
    press() { scripts/press-button.py "$app_pid" "$@"; }
    press --wait "$skip"
    shoot "$window" "$out/wizard-step1-$theme-$language.png"
    # Through the wizard with "Passer pour le moment" (five steps: this system has no
    # full-disk-access permission), then "Terminer", and the window as it stays once the
    # transition has ended: the first run's end with the background service skipped.
    for step in 2 3 4 5; do
      press "$skip"
      shoot "$window" "$out/wizard-step$step-$theme-$language.png"
    done
    press "$finish"
    sleep 1.5
    shoot "$window" "$out/wizard-finished-$theme-$language.png"
    unset DBUS_SESSION_BUS_ADDRESS
    stop
    rm -rf "$home"
  done
done
kill -TERM "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
echo "pictures in $out"
