#!/usr/bin/env bash
# Picture quality and size of the recorder's encoding beside ffmpeg's default, on the very same
# screen-like frames (recorder_bench_frames): the recorder's writer (its conversion to YUV 4:2:0 and
# libx264 settings) and ffmpeg from raw frames (its default scaling, the same libx264 settings and
# bitrate). Prints the PSNR of each against the frames themselves (compared in RGB, frame by frame in order) and its bitrate.
# The frames, and each recording decoded, are compared as raw files of the same frame rate (746 MB for
# 90 frames of 1920 x 1080 each): frame n with frame n. (A pipe of raw video may give ffmpeg a short
# read and lose a frame; an MP4 beside raw frames has other timestamps, and the PSNR filter then pairs
# some frames with their neighbours.)
#   bench/recorder/quality.sh BUILD_DIR [FRAMES] [WIDTHxHEIGHT]
set -euo pipefail
bin=${1:?usage: quality.sh BUILD_DIR [FRAMES] [WIDTHxHEIGHT]}/bin
frames=${2:-90}
size=${3:-1920x1080}
width=${size%x*}
height=${size#*x}
work=$(mktemp -d /tmp/zorva-rec-quality.XXXXXX)
trap 'rm -rf "$work"' EXIT
bitrate=$((width * height * 15 / 8))
[ "$bitrate" -lt 1500000 ] && bitrate=1500000
[ "$bitrate" -gt 10000000 ] && bitrate=10000000

"$bin/recorder_bench_frames" --raw "$frames" "$width" "$height" >"$work/frames.raw"
raw=(-f rawvideo -pix_fmt bgr0 -s "${width}x${height}" -framerate 15 -i "$work/frames.raw")
"$bin/recorder_bench_frames" --encode "$frames" "$width" "$height" "$work/zorva.mp4"
ffmpeg -hide_banner -loglevel error -nostdin "${raw[@]}" \
    -c:v libx264 -preset veryfast -tune zerolatency -b:v "$bitrate" -g 30 -pix_fmt yuv420p \
    -movflags +frag_keyframe+empty_moov+delay_moov+default_base_moof -y "$work/ffmpeg.mp4"

measure() {
  local psnr
  ffmpeg -hide_banner -loglevel error -nostdin -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt bgr0 -y "$work/decoded.raw"
  psnr=$(ffmpeg -hide_banner -nostdin -f rawvideo -pix_fmt bgr0 -s "${width}x${height}" -framerate 15 -i "$work/decoded.raw" \
      "${raw[@]}" -lavfi "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p')
  local bytes
  bytes=$(stat -c %s "$1")
  awk -v p="$psnr" -v b="$bytes" -v n="$frames" 'BEGIN { printf "psnr %.2f dB, %.0f kbit/s\n", p, b * 8 / (n / 15) / 1000 }'
}
echo "recorder writer:  $(measure "$work/zorva.mp4")"
echo "ffmpeg default:   $(measure "$work/ffmpeg.mp4")"
