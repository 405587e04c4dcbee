#!/usr/bin/env bash
# Runs bench_playback on a screen and a sound server of its own: an Xvfb of 1366 x 768 (the tests'
# screen) and a private PulseAudio whose default sink is a null sink, as scripts/test starts them.
#   bench/playback/run.sh BUILD_DIR [bench_playback arguments...]
# BUILD_DIR holds bin/bench_playback and bin/bench_playback_viewer (use the optimised dev build).
set -euo pipefail
bin=${1:?usage: run.sh BUILD_DIR [--rounds N] [--seconds S] [--sizes 1080,1440] [--keep DIR]}/bin
shift
work=$(mktemp -d /tmp/zorva-playback-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME" "$XDG_CONFIG_HOME"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")

cat >"$work/bench.pa" <<PA
.fail
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse
load-module module-null-sink sink_name=bench_sink rate=48000 channels=2
set-default-sink bench_sink
PA
pulseaudio -n -F "$work/bench.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit=yes \
  --use-pid-file=no --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/pulse" ] && break; sleep 0.1; done
[ -S "$work/pulse" ] || { echo "run.sh: PulseAudio did not start"; cat "$work/pulse.log"; exit 1; }
export PULSE_SERVER=unix:$work/pulse

"$bin/bench_playback" "$@"
