#!/usr/bin/env bash
# The CPU that sound adds to a recording: records an Xvfb screen with recorder_bench three ways
# (video only; the microphone alone; computer audio with the microphone mixed in) on a private
# PulseAudio whose playback device plays a tone, and prints each set of figures and the difference in
# CPU seconds per recorded second. Twice: a busy 1920 x 1080 screen (the real case; the encoder's
# variation there is larger than the sound's cost), and a still 320 x 240 one (where the sound's own
# cost stands out).
#   bench/recorder/audio_cost.sh BUILD_DIR [SECONDS]
# BUILD_DIR holds bin/recorder_bench and bin/recorder_bench_animator (use a Release build).
set -euo pipefail
bin=${1:?usage: audio_cost.sh BUILD_DIR [SECONDS]}/bin
seconds=${2:-20}
work=$(mktemp -d /tmp/zorva-audio-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A private sound server: a null sink playing a 1500 Hz tone, an 880 Hz tone as the microphone.
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME" "$XDG_CONFIG_HOME"
cat >"$work/bench.pa" <<PA
.fail
load-module module-null-sink sink_name=bench_sink rate=48000 channels=2
load-module module-sine-source source_name=bench_mic frequency=880 rate=48000
set-default-sink bench_sink
set-default-source bench_mic
load-module module-sine sink=bench_sink frequency=1500
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse
PA
pulseaudio -n -F "$work/bench.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit=yes \
  --use-pid-file=no --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/pulse" ] && break; sleep 0.1; done
export PULSE_SERVER=unix:$work/pulse

screen() { # size: starts an Xvfb of that size and points DISPLAY at it
  exec 3>"$work/display-$1"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp >"$work/xvfb-$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display-$1" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$work/display-$1")
}

run() { # animate (yes/no), name, then recorder_bench arguments
  local animate=$1 name=$2 animator=
  shift 2
  if [ "$animate" = yes ]; then
    "$bin/recorder_bench_animator" $((seconds + 10)) &
    animator=$!
    pids+=($animator)
    sleep 1
  fi
  echo "== $name (${seconds} s)"
  "$bin/recorder_bench" --seconds "$seconds" --out "$work/$name.mp4" "$@" | tee "$work/$name.txt"
  if [ -n "$animator" ]; then
    kill -TERM "$animator" 2>/dev/null || true
    wait "$animator" 2>/dev/null || true
  fi
}
cpu() { sed -n 's/^cpu seconds per recorded second: //p' "$work/$1.txt"; }

for setup in "1920x1080 yes busy" "320x240 no still"; do
  read -r size animate label <<<"$setup"
  screen "$size"
  PULSE_SERVER=unix:/nonexistent run "$animate" "$label-video-only"
  run "$animate" "$label-microphone"
  run "$animate" "$label-computer-audio" --system-audio
  awk -v v="$(cpu "$label-video-only")" -v m="$(cpu "$label-microphone")" -v c="$(cpu "$label-computer-audio")" \
    -v l="$label $size" 'BEGIN {
    printf "== %s: added cpu seconds per recorded second\nmicrophone: %+.3f\ncomputer audio and microphone: %+.3f\n", l, m - v, c - v }'
done
