#!/usr/bin/env bash
# A headless Wayland desktop for the recorder's tests: sway (headless output, software rendering),
# PipeWire and WirePlumber, and the desktop portal with its wlroots backend, whose screen picker is a
# script that answers without a person and counts how often it was asked. Everything runs as an
# unprivileged user (sway refuses root) with its own runtime folder and session bus.
#
#   wayland_desktop.sh portal           builds the portal backend once (cached), prints its path
#   wayland_desktop.sh start DIR        starts the desktop in the new folder DIR; writes DIR/env
#   wayland_desktop.sh stop DIR         stops what start started and removes DIR
#
# DIR/env holds the variables a client of the desktop needs (WAYLAND_DISPLAY, DISPLAY of its X
# server, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, SWAYSOCK) and
# ZORVA_CHOOSER_COUNT, the file in which the picker counts its calls; DIR/run COMMAND runs a command
# as the desktop's user in that session (the portal shares screens with its own user's programs only).
# Output size: ZORVA_WAYLAND_SIZE (default 1280x720).
#
# The portal backend: machines without a GPU device have no DMA-BUF format, and Debian 12's backend
# (0.7.0) then refuses every screencast; a one-line change lets it go on with shared memory alone. It
# is built from Debian's source package (scripts/setup adds the source entry and the build
# dependencies) into ${ZORVA_CACHE_DIR:-~/.cache/zorva}/xdpw-<version>, once.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
patch_file=$here/wayland/xdpw-shm-only.patch

die() {
  echo "wayland desktop: $*" >&2
  exit 1
}

portal_version() {
  dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr 2>/dev/null ||
    die "xdg-desktop-portal-wlr is not installed (run scripts/setup)"
}

# Prints the path of the patched portal backend, building it first when the cache has none.
build_portal() {
  local version cache work src
  version=$(portal_version)
  cache=${ZORVA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorva}/xdpw-$version
  if [ -x "$cache/xdg-desktop-portal-wlr" ]; then
    echo "$cache/xdg-desktop-portal-wlr"
    return
  fi
  work=$(mktemp -d /tmp/zorva-xdpw.XXXXXX)
  trap 'rm -rf "$work"' RETURN
  echo "wayland desktop: building the portal backend $version with shared memory only (once)" >&2
  (cd "$work" && apt-get source -qq "xdg-desktop-portal-wlr=$version" >"$work/source.log" 2>&1) || {
    cat "$work/source.log" >&2
    die "apt-get source xdg-desktop-portal-wlr failed: is there a deb-src entry (scripts/setup adds one)?"
  }
  src=$(find "$work" -maxdepth 1 -type d -name 'xdg-desktop-portal-wlr-*' | head -1)
  [ -n "$src" ] || die "the portal's source was not unpacked"
  patch -d "$src" -p1 --quiet <"$patch_file" || die "the shared-memory patch does not apply to $version"
  (cd "$src" && meson setup build -Dsd-bus-provider=libsystemd -Dman-pages=disabled >"$work/build.log" 2>&1 &&
    ninja -C build -j2 >>"$work/build.log" 2>&1) || {
    tail -30 "$work/build.log" >&2
    die "the portal backend did not build (scripts/setup installs its build dependencies)"
  }
  mkdir -p "$cache"
  install -m 755 "$src/build/xdg-desktop-portal-wlr" "$cache/xdg-desktop-portal-wlr.new"
  mv "$cache/xdg-desktop-portal-wlr.new" "$cache/xdg-desktop-portal-wlr"
  echo "$cache/xdg-desktop-portal-wlr"
}

# What runs a command as the desktop's user: nobody when we are root, ourselves otherwise.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_desktop() {
  local dir=$1 portal size
  [ -n "$dir" ] || die "start needs a folder"
  for tool in sway swaymsg pipewire wireplumber dbus-daemon /usr/libexec/xdg-desktop-portal; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup)"
  done
  portal=$(build_portal)
  size=${ZORVA_WAYLAND_SIZE:-1280x720}

  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  mkdir -p -m 700 "$dir/runtime" "$dir/home" "$dir/config"
  mkdir -p "$dir/log"
  # The user's copy of the backend: a cache under root's home is not readable by nobody.
  install -m 755 "$portal" "$dir/xdg-desktop-portal-wlr"
  echo 0 >"$dir/chooser-count"
  cat >"$dir/chooser.sh" <<EOF
#!/bin/sh
# The screen picker: always the headless output; counts its calls.
n=\$(cat "$dir/chooser-count")
echo \$((n + 1)) >"$dir/chooser-count"
echo HEADLESS-1
EOF
  chmod 755 "$dir/chooser.sh"
  cat >"$dir/portal.ini" <<EOF
[screencast]
chooser_type=simple
chooser_cmd=$dir/chooser.sh
EOF
  cat >"$dir/sway.conf" <<EOF
output HEADLESS-1 mode $size
xwayland enable
exec sh -c 'echo "\$DISPLAY" >"$dir/x-display"'
EOF
  # The session bus of the desktop, open to the tests' own user too (root, in CI).
  cat >"$dir/bus.conf" <<EOF
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="*"/></policy>
</busconfig>
EOF
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$dir"
    chmod 755 "$dir"
  fi

  local env_common=(env -i PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
    XDG_CONFIG_HOME="$dir/config" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus")

  "${as_user[@]}" "${env_common[@]}" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --address="unix:path=$dir/runtime/bus" \
    >"$dir/log/dbus.log" 2>&1 &
  echo $! >"$dir/pids"
  wait_for 50 test -S "$dir/runtime/bus" || die "the session bus did not start: $(cat "$dir/log/dbus.log")"

  "${as_user[@]}" "${env_common[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$dir/sway.conf" >"$dir/log/sway.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 100 test -S "$dir/runtime/wayland-1" ||
    die "sway did not start: $(tail -20 "$dir/log/sway.log")"
  wait_for 100 test -s "$dir/x-display" || die "sway's X server did not start: $(tail -20 "$dir/log/sway.log")"

  "${as_user[@]}" "${env_common[@]}" WAYLAND_DISPLAY=wayland-1 pipewire >"$dir/log/pipewire.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 50 test -S "$dir/runtime/pipewire-0" ||
    die "pipewire did not start: $(tail -20 "$dir/log/pipewire.log")"
  "${as_user[@]}" "${env_common[@]}" WAYLAND_DISPLAY=wayland-1 wireplumber >"$dir/log/wireplumber.log" 2>&1 &
  echo $! >>"$dir/pids"

  "${as_user[@]}" "${env_common[@]}" WAYLAND_DISPLAY=wayland-1 "$dir/xdg-desktop-portal-wlr" -c "$dir/portal.ini" \
    >"$dir/log/portal-wlr.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 50 "${as_user[@]}" "${env_common[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner string:org.freedesktop.impl.portal.desktop.wlr ||
    die "the wlroots portal backend did not start: $(tail -20 "$dir/log/portal-wlr.log")"
  "${as_user[@]}" "${env_common[@]}" WAYLAND_DISPLAY=wayland-1 /usr/libexec/xdg-desktop-portal \
    >"$dir/log/portal.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 100 "${as_user[@]}" "${env_common[@]}" dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.portal.ScreenCast string:version ||
    die "the desktop portal offers no ScreenCast: $(tail -20 "$dir/log/portal.log")"

  cat >"$dir/env" <<EOF
WAYLAND_DISPLAY=$dir/runtime/wayland-1
DISPLAY=$(cat "$dir/x-display")
DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/runtime/bus
XDG_SESSION_TYPE=wayland
XDG_CURRENT_DESKTOP=sway
SWAYSOCK=$(ls "$dir"/runtime/sway-ipc.*.sock 2>/dev/null | head -1)
ZORVA_CHOOSER_COUNT=$dir/chooser-count
EOF
  chmod 644 "$dir/env"

  # DIR/run COMMAND...: runs a command as the desktop's user in its session (its own home and config
  # folder, where the recorder keeps the restore token); the caller's other variables pass through.
  {
    echo '#!/bin/sh'
    echo 'set -a'
    echo ". '$dir/env'"
    echo 'set +a'
    echo "exec ${as_user[*]} env HOME='$dir/home' XDG_RUNTIME_DIR='$dir/runtime' XDG_CONFIG_HOME='$dir/config' "'"$@"'
  } >"$dir/run"
  chmod 755 "$dir/run"
}

stop_desktop() {
  local dir=$1
  [ -f "$dir/pids" ] || return 0
  # The newest first: the portals, then the media and the compositor, the bus last.
  local pids
  pids=$(tac "$dir/pids")
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 30); do
    local alive=0
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}

case "${1:-}" in
portal) build_portal ;;
start) start_desktop "${2:-}" ;;
stop) stop_desktop "${2:-}" ;;
*) die "usage: $0 portal | start DIR | stop DIR" ;;
esac
