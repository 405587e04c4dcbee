#!/usr/bin/env bash
# Records the same busy screen of a headless Wayland desktop (tests/support/wayland_desktop.sh) with
# recorder_bench, which takes it through the desktop portal and PipeWire, and with gst-launch-1.0's
# pipewiresrc on a stream shared through the same portal, encoded with x264 at the same settings
# (veryfast/zerolatency, the same bitrate, a key frame every 2 s, 15 frames a second, fragmented MP4).
# Prints each recording's CPU seconds per recorded second and, over the rounds, the ratio
# recorder / gst-launch as min / median / max.
#   bench/recorder/wayland_compare.sh BUILD_DIR [SECONDS] [ROUNDS] [WIDTHxHEIGHT]
# BUILD_DIR holds bin/recorder_bench, bin/recorder_bench_animator and bin/recorder_bench_portal_cast
# (an optimised build). The moving picture is the animator on the desktop's X server (XWayland).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(cd "${1:?usage: wayland_compare.sh BUILD_DIR [SECONDS] [ROUNDS] [WIDTHxHEIGHT]}" && pwd)/bin
seconds=${2:-15}
rounds=${3:-3}
size=${4:-1920x1080}
width=${size%x*}
height=${size#*x}
work=$(mktemp -d /tmp/zorva-wl-bench.XXXXXX)
desktop=$(mktemp -d /tmp/zorva-wl-desktop.XXXXXX)
animator=
cleanup() {
  [ -n "$animator" ] && kill -TERM "$animator" 2>/dev/null || true
  tests/support/wayland_desktop.sh stop "$desktop" || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 777 "$work"

ZORVA_WAYLAND_SIZE=$size tests/support/wayland_desktop.sh start "$desktop"
run="$desktop/run"
export PULSE_SERVER=unix:/nonexistent   # the video path alone
bitrate=$((width * height * 15 / 8))
[ "$bitrate" -lt 1500000 ] && bitrate=1500000
[ "$bitrate" -gt 10000000 ] && bitrate=10000000

begin() {
  "$run" "$bin/recorder_bench_animator" $((seconds + 10)) &
  animator=$!
  sleep 1
}
end() {
  kill -TERM "$animator" 2>/dev/null || true
  wait "$animator" 2>/dev/null || true
  animator=
}

ratios=()
for round in $(seq "$rounds"); do
  echo "== round $round: recorder_bench (${width}x${height}, ${seconds} s)"
  begin
  "$run" "$bin/recorder_bench" --seconds "$seconds" --out "$work/zorva.mp4" | tee "$work/zorva.txt"
  end
  zorva_cpu=$(sed -n 's/^cpu seconds per recorded second: //p' "$work/zorva.txt")

  echo "== round $round: gst-launch-1.0 pipewiresrc, x264enc at the same settings"
  begin
  rm -f "$work/gst.mp4"
  "$run" /usr/bin/time -f "%U %S" -o "$work/time.txt" \
    "$bin/recorder_bench_portal_cast" -- timeout -s INT "$seconds" gst-launch-1.0 -q -e \
    pipewiresrc fd=3 path={node} do-timestamp=true ! videorate ! video/x-raw,framerate=15/1 ! \
    videoconvert ! video/x-raw,format=I420 ! \
    x264enc speed-preset=veryfast tune=zerolatency bitrate=$((bitrate / 1000)) key-int-max=30 ! \
    mp4mux fragment-duration=2000 ! filesink location="$work/gst.mp4" >/dev/null || true
  end
  # The last line: time writes a line of its own first when the command (timeout) exits non-zero.
  read -r user sys < <(tail -n 1 "$work/time.txt")
  gst_cpu=$(awk -v u="$user" -v s="$sys" -v t="$seconds" 'BEGIN { printf "%.3f", (u + s) / t }')
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
    "$work/gst.mp4" 2>/dev/null || echo 0)
  echo "frames: $frames"
  echo "cpu seconds per recorded second: $gst_cpu"
  ratio=$(awk -v z="$zorva_cpu" -v g="$gst_cpu" 'BEGIN { printf "%.2f", z / g }')
  echo "cpu recorder_bench / gst-launch: $ratio"
  ratios+=("$ratio")
done
echo "== cpu ratio recorder_bench / gst-launch over $rounds round(s), min / median / max"
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "%s / %s / %s\n", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'
