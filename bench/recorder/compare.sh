#!/usr/bin/env bash
# Records the same busy screen with recorder_bench and with ffmpeg's x11grab at the same codec
# settings (libx264 veryfast/zerolatency, the same bitrate, a key frame every 2 s, fragmented MP4),
# each with the same other work running beside it, and prints both sets of figures: frames, unique
# frames a second (frames whose picture differs from the one before: a frame written twice shows
# nothing new), CPU seconds per recorded second, and their ratios; then the CPU figures once more
# with both recording at the same time.
#   bench/recorder/compare.sh BUILD_DIR [SECONDS] [WIDTHxHEIGHT] [LOAD_THREADS]
# BUILD_DIR holds bin/recorder_bench, bin/recorder_bench_animator and bin/recorder_bench_load (an
# optimised build). LOAD_THREADS threads of recorder_bench_load run during each recording (default 0:
# no other work). Run it several times: each run records A then B, so rounds interleave.
set -euo pipefail
bin=${1:?usage: compare.sh BUILD_DIR [SECONDS] [WIDTHxHEIGHT] [LOAD_THREADS]}/bin
seconds=${2:-20}
size=${3:-1920x1080}
load=${4:-0}
width=${size%x*}
height=${size#*x}
work=$(mktemp -d /tmp/zorva-rec-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export PULSE_SERVER=${PULSE_SERVER:-unix:/nonexistent}   # the video path alone unless one is given

# Each recording sees the same animation from its start, and the same other work beside it.
begin() {
  "$bin/recorder_bench_animator" $((seconds + 10)) &
  animator=$!
  pids+=($animator)
  loader=
  if [ "$load" -gt 0 ]; then
    "$bin/recorder_bench_load" $((seconds + 10)) "$load" &
    loader=$!
    pids+=($loader)
  fi
  sleep 1
}
end() {
  for pid in $animator $loader; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
# Frames whose picture differs from the frame before, a second.
unique_fps() {
  ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' | uniq | wc -l |
    awk -v t="$seconds" '{ printf "%.2f", $1 / t }'
}

echo "== recorder_bench (${width}x${height}, ${seconds} s, ${load} load thread(s))"
begin
"$bin/recorder_bench" --seconds "$seconds" --out "$work/zorva.mp4" | tee "$work/zorva.txt"
end
zorva_unique=$(unique_fps "$work/zorva.mp4")
echo "unique fps: $zorva_unique"
zorva_cpu=$(sed -n 's/^cpu seconds per recorded second: //p' "$work/zorva.txt")

echo "== ffmpeg x11grab, same codec settings"
bitrate=$((width * height * 15 / 8))
[ "$bitrate" -lt 1500000 ] && bitrate=1500000
[ "$bitrate" -gt 10000000 ] && bitrate=10000000
# ffmpeg_record OUT TIMES: ffmpeg's recording into OUT, its CPU times and peak memory into TIMES.
ffmpeg_record() {
  /usr/bin/time -f "ffmpeg cpu: %U %S\nffmpeg peak kb: %M" -o "$2" \
    ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -framerate 15 -video_size "${width}x${height}" \
      -draw_mouse 1 -i "$DISPLAY" -t "$seconds" -c:v libx264 -preset veryfast -tune zerolatency -b:v "$bitrate" \
      -g 30 -pix_fmt yuv420p -movflags +frag_keyframe+empty_moov+delay_moov+default_base_moof -y "$1"
}
begin
ffmpeg_record "$work/ffmpeg.mp4" "$work/time.txt"
end
read -r user sys < <(sed -n 's/^ffmpeg cpu: //p' "$work/time.txt")
peak=$(sed -n 's/^ffmpeg peak kb: //p' "$work/time.txt")
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/ffmpeg.mp4")
ffmpeg_unique=$(unique_fps "$work/ffmpeg.mp4")
ffmpeg_cpu=$(awk -v u="$user" -v s="$sys" -v t="$seconds" 'BEGIN { printf "%.3f", (u + s) / t }')
awk -v f="$frames" -v t="$seconds" -v m="$peak" -v c="$ffmpeg_cpu" -v q="$ffmpeg_unique" 'BEGIN {
  printf "frames: %d\nachieved fps: %.2f\nunique fps: %s\ncpu seconds per recorded second: %s\npeak memory mb: %.1f\n",
    f, f / t, q, c, m / 1024 }'

# The same CPU figures with both recording the same screen at once and nothing else running: the
# machine's speed drifts by 10 % and more between one recording and the next here, and this way
# both see the same drift.
echo "== side by side (CPU only)"
load_wanted=$load
load=0
begin
"$bin/recorder_bench" --seconds "$seconds" --out "$work/zorva-side.mp4" >"$work/zorva-side.txt" &
side=$!
pids+=($side)
ffmpeg_record "$work/ffmpeg-side.mp4" "$work/time-side.txt"
wait "$side"
end
load=$load_wanted
side_zorva=$(sed -n 's/^cpu seconds per recorded second: //p' "$work/zorva-side.txt")
read -r user sys < <(sed -n 's/^ffmpeg cpu: //p' "$work/time-side.txt")
side_ffmpeg=$(awk -v u="$user" -v s="$sys" -v t="$seconds" 'BEGIN { printf "%.3f", (u + s) / t }')
echo "cpu seconds per recorded second: recorder_bench $side_zorva, ffmpeg $side_ffmpeg"

echo "== ratios"
awk -v zc="$zorva_cpu" -v fc="$ffmpeg_cpu" -v zu="$zorva_unique" -v fu="$ffmpeg_unique" \
    -v sz="$side_zorva" -v sf="$side_ffmpeg" 'BEGIN {
  printf "cpu recorder_bench / ffmpeg: %.2f\ncpu side by side recorder_bench / ffmpeg: %.2f\n", zc / fc, sz / sf
  printf "unique fps recorder_bench - ffmpeg: %+.2f\n", zu - fu }'
