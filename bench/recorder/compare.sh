#!/usr/bin/env bash
# Records the same busy 1920 x 1080 Xvfb screen twice, with recorder_bench and with ffmpeg's x11grab
# at the same codec settings, and prints both sets of figures.
#   bench/recorder/compare.sh BUILD_DIR [SECONDS]
# BUILD_DIR holds bin/recorder_bench and bin/recorder_bench_animator (use a Release build for
# figures that mean something).
set -euo pipefail
bin=${1:?usage: compare.sh BUILD_DIR [SECONDS]}/bin
seconds=${2:-20}
work=$(mktemp -d /tmp/zorva-rec-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export PULSE_SERVER=${PULSE_SERVER:-unix:/nonexistent}   # the video path alone unless one is given

# Each recording sees the same animation from its start.
animate() {
  "$bin/recorder_bench_animator" $((seconds + 10)) &
  animator=$!
  pids+=($animator)
  sleep 1
}
stop_animation() {
  kill -TERM "$animator" 2>/dev/null || true
  wait "$animator" 2>/dev/null || true
}

echo "== recorder_bench (${seconds} s)"
animate
"$bin/recorder_bench" --seconds "$seconds" --out "$work/zorva.mp4"
stop_animation

echo "== ffmpeg x11grab, same codec settings (${seconds} s)"
bitrate=$((1920 * 1080 * 15 / 8))
animate
/usr/bin/time -f "ffmpeg cpu: %U %S\nffmpeg peak kb: %M\nffmpeg wall: %e" -o "$work/time.txt" \
  ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -framerate 15 -video_size 1920x1080 -draw_mouse 1 \
    -i "$DISPLAY" -t "$seconds" -c:v libx264 -preset veryfast -tune zerolatency -b:v "$bitrate" -g 30 \
    -pix_fmt yuv420p -movflags +frag_keyframe+empty_moov+delay_moov+default_base_moof -y "$work/ffmpeg.mp4"
stop_animation
read -r user sys < <(sed -n 's/^ffmpeg cpu: //p' "$work/time.txt")
peak=$(sed -n 's/^ffmpeg peak kb: //p' "$work/time.txt")
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/ffmpeg.mp4")
awk -v u="$user" -v s="$sys" -v f="$frames" -v t="$seconds" -v m="$peak" 'BEGIN {
  printf "frames: %d\nachieved fps: %.2f\ncpu seconds per recorded second: %.3f\npeak memory mb: %.1f\n", f, f / t, (u + s) / t, m / 1024 }'
