#!/usr/bin/env bash
# Runs the real app as a person meets it, on a virtual display, and photographs it: a scratch
# home laid out as a Linux desktop user's (Chrome with two profiles, Brave as a Flatpak, VS
# Code's MCP file, Claude Desktop's configuration, Cursor as an AppImage with its desktop
# entry, Claude Code, sensitive folders and file activity); the daemon and the app of the
# built bundle; each section of the main window, then the first-run wizard; light, dark and
# automatic, at 1040×720 and 1440×920, in French and in English. Two more runs of the
# sections: without the daemon ("nodaemon": what the app says when nothing answers) and with
# one browser profile the daemon cannot read ("unreadable": what an incomplete scan marks).
#
#   scripts/screen-tour.sh [output folder]      (default: build/tour)
#
# QUORRIN_TOUR_LANGUAGES ("fr en"), QUORRIN_TOUR_THEMES ("Clair Sombre Automatique") and
# QUORRIN_TOUR_PARTS ("sections nodaemon unreadable wizard") narrow the run. "Automatique", the theme a newcomer
# gets, follows the desktop: the virtual display states no preference, so it is the light
# design, pictured as "auto".
#
# Needs a built tree (./scripts/build.sh) and, for the display and the pictures, Xvfb,
# xdotool and ImageMagick, and for pressing the wizard's buttons by their texts and finding
# the inventory's rows by their list's name the accessibility bus (at-spi2-core) and its
# Python bindings, installed here when missing. It is kept out of CI: it runs the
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
  seed_linux_desktop "$home"
  local settings
  settings=$(printf '{"appearance":"%s"}' "$appearance" | base64 -w0)
  cat >"$home/.config/quorrin/fr.quorrin.app.json" <<JSON
{ "AppleLanguages": ["$language"], "Quorrin.hasOnboarded": $onboarded, "app.settings.v1": { "\$data": "$settings" } }
JSON
}

# An extension of a Chromium profile: its newest version's manifest.
extension() {  # profile folder, id, version, manifest
  mkdir -p "$1/Extensions/$2/$3"
  printf '%s\n' "$4" >"$1/Extensions/$2/$3/manifest.json"
}

# What a Linux desktop user of AI tools has where Linux keeps it.
seed_linux_desktop() {
  local home=$1
  # Chrome with two profiles, named as the browser shows them.
  local chrome="$home/.config/google-chrome"
  mkdir -p "$chrome/Default" "$chrome/Profile 1"
  cat >"$chrome/Local State" <<'JSON'
{ "profile": { "info_cache": { "Default": { "name": "Personnel" }, "Profile 1": { "name": "Travail" } } } }
JSON
  extension "$chrome/Default" fcoeoabgfenejglbffodgkkbkcdhcgfn 1.0.4 \
    '{ "name": "Claude", "version": "1.0.4", "description": "Claude in your browser, by Anthropic.", "manifest_version": 3,
       "permissions": ["tabs", "scripting", "storage", "sidePanel"], "host_permissions": ["<all_urls>"] }'
  extension "$chrome/Profile 1" difoiogjjojoaoomphldepapgpbgkhkb 5.1.2 \
    '{ "name": "Sider", "version": "5.1.2", "description": "Sider: ChatGPT Sidebar + GPT-4o, Claude 3.5, Gemini & o1",
       "manifest_version": 3, "permissions": ["tabs", "contextMenus", "storage"], "host_permissions": ["https://*/*", "http://*/*"] }'
  extension "$chrome/Profile 1" hmkmoaldcemnpbhnmdimbpjkdfckibck 2.0.1 \
    '{ "name": "ChatGPT Sidebar", "version": "2.0.1", "description": "Use ChatGPT, Claude and Gemini on any page.",
       "manifest_version": 2, "permissions": ["activeTab", "storage", "https://chat.openai.com/*"] }'
  # Brave as a Flatpak: its own configuration folder, no names for its profiles.
  local brave="$home/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"
  mkdir -p "$brave/Default"
  extension "$brave/Default" fcoeoabgfenejglbffodgkkbkcdhcgfn 1.0.4 \
    '{ "name": "Claude", "version": "1.0.4", "description": "Claude in your browser, by Anthropic.", "manifest_version": 3,
       "permissions": ["tabs", "scripting", "storage", "sidePanel"], "host_permissions": ["<all_urls>"] }'
  # VS Code's MCP file and Claude Desktop's Linux configuration.
  mkdir -p "$home/.config/Code/User" "$home/.config/Claude"
  cat >"$home/.config/Code/User/mcp.json" <<'JSON'
{ "servers": { "playwright": { "command": "npx", "args": ["@playwright/mcp@latest"] } } }
JSON
  cat >"$home/.config/Claude/claude_desktop_config.json" <<'JSON'
{ "mcpServers": { "notes": { "command": "uvx", "args": ["mcp-server-notes", "--root", "~/Documents"] } } }
JSON
  # Cursor as an AppImage, with the desktop entry its integration writes.
  mkdir -p "$home/Applications" "$home/.local/share/applications"
  printf '#!/bin/sh\n' >"$home/Applications/Cursor-1.7.28-x86_64.AppImage"
  chmod +x "$home/Applications/Cursor-1.7.28-x86_64.AppImage"
  cat >"$home/.local/share/applications/cursor.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Cursor
Exec=$home/Applications/Cursor-1.7.28-x86_64.AppImage --no-sandbox %U
Icon=cursor
Categories=Development;
DESKTOP
  # Claude Code from its native installer: a version file and the link to it.
  mkdir -p "$home/.local/share/claude/versions" "$home/.local/bin"
  printf '#!/bin/sh\n' >"$home/.local/share/claude/versions/2.0.14"
  chmod +x "$home/.local/share/claude/versions/2.0.14"
  ln -s "$home/.local/share/claude/versions/2.0.14" "$home/.local/bin/claude"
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
    parts=${QUORRIN_TOUR_PARTS:-sections nodaemon unreadable wizard}
    for run in sections nodaemon unreadable; do
      [[ " $parts " == *" $run "* ]] || continue
      home=$(mktemp -d /tmp/quorrin-tour-XXXXXX)
      seed_home "$home" "$language" "$appearance" true
      case $run in sections) tag="" ;; *) tag="-$run" ;; esac
      echo "$language $theme $run: $home"
      if [ "$run" = unreadable ]; then
        # A profile the daemon may not read: root reads everything, so the daemon runs
        # without the capabilities that pass over a folder's permissions.
        chmod 000 "$home/.config/google-chrome/Profile 1"
        HOME="$home" XDG_RUNTIME_DIR="$home/run" setpriv --inh-caps=-dac_override,-dac_read_search \
          --bounding-set=-dac_override,-dac_read_search "$daemon" >"$home/daemon.out" 2>&1 &
        pids+=($!)
      elif [ "$run" = sections ]; then
        HOME="$home" XDG_RUNTIME_DIR="$home/run" "$daemon" >"$home/daemon.out" 2>&1 &
        pids+=($!)
      fi
      sleep 1.5
      # File activity in the sensitive folders, seen by the running daemon.
      printf 'other.example.org ssh-ed25519 AAAAC3Nzb\n' >>"$home/.ssh/known_hosts"
      printf 'Host other\n' >>"$home/.ssh/config"
      printf 'aws_secret_access_key = x\n' >>"$home/.aws/credentials"
      # A removal and a rename, each one thing the user did.
      rm "$home/.aws/old-token"
      mv "$home/.ssh/config" "$home/.ssh/config.old"
      # A session bus of its own (no notification service on it), for the accessibility bus
      # through which the inventory's rows are found by their list's name.
      bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
      pids+=("$(sed -n 2p <<<"$bus")")
      HOME="$home" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")" \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >"$home/app.out" 2>&1 &
      app_pid=$!
      pids+=("$app_pid")
      window=$(app_window)
      for size in 1040x720 1440x920; do
        xdotool windowsize --sync "$window" "${size%x*}" "${size#*x}" 2>/dev/null || true
        xdotool windowmove --sync "$window" 0 0 2>/dev/null || true
        sleep 0.5
        xdotool mousemove --window "$window" "$sidebar_x" "$first_row_y" click 1
        for i in "${!sections[@]}"; do
          shoot "$window" "$out/${sections[$i]}$tag-$theme-$size-$language.png"
          xdotool key --window "$window" Down
        done
      done
      # The settings' "Avancé" tab (at the last size), top and bottom: the services' account.
      xdotool mousemove --window "$window" "${QUORRIN_TOUR_ADVANCED_X:-782}" "${QUORRIN_TOUR_ADVANCED_Y:-157}" click 1
      shoot "$window" "$out/advanced$tag-$theme-$language.png"
      xdotool key --window "$window" End
      xdotool mousemove --window "$window" 900 600 click 5 click 5 click 5 click 5 click 5 click 5 click 5 click 5
      shoot "$window" "$out/advanced-end$tag-$theme-$language.png"
      # Each item of the inventory in its detail (at the last size): the inventory's row in
      # the sidebar, the first row of the list found by its name wherever the banners put it,
      # then the next ones by the keyboard.
      if [ "$run" != nodaemon ]; then
        xdotool mousemove --window "$window" "$sidebar_x" "$first_row_y" click 1
        xdotool key --window "$window" Down
        sleep 0.5
        if [ "$language" = en ]; then list_name="AI inventory"; else list_name="Inventaire IA"; fi
        row=$(DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")" scripts/press-button.py "$app_pid" --first-row "$list_name")
        xdotool mousemove "${row% *}" "${row#* }" click 1
        for item in $(seq -w 1 ${QUORRIN_TOUR_ITEMS:-9}); do
          shoot "$window" "$out/item$item$tag-$theme-$language.png"
          xdotool key --window "$window" Down
        done
      fi
      stop
      chmod -R u+rwX "$home"
      rm -rf "$home"
    done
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
