#!/usr/bin/env bash
# MIDI input-to-output latency through a patch, in real time, with the loop
# driver: its thread writes 10,000 note-ons at random intervals (0 to 2 ms)
# into the input queue, the patch sends every byte of input port 0 back out
# of output port 0 (the raw byte path: midiin entry -> kv_midisend ->
# sendbytes), and the time from each write to the sendbytes that answers it
# is measured (monotonic clock). Once without and once with overdrive (the
# scheduler thread polls); prints p50, p99 and max for each.
#
# usage: bench/midi_latency.sh [BUILD_DIR]   (default: build; a release
#        build measures what users run)
#   NOTES  environment: notes per run (default 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
notes=${NOTES:-10000}
kivrt=$build/app/kivrt
for f in "$kivrt" "$build/app/mididrivers/midi_loop.kve" "$build/externals/kv_midirecv.kve" \
         "$build/externals/kv_midisend.kve"; do
  [[ -e $f ]] || { echo "midi_latency.sh: $f not built" >&2; exit 1; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/kiv" "$home/common/mididrivers" "$home/work"
echo "CommonFiles $home/common" > "$home/config/kiv/settings.txt"
cp "$build/app/mididrivers/midi_loop.kve" "$home/common/mididrivers/"
cp "$build/externals/kv_midirecv.kve" "$build/externals/kv_midisend.kve" "$home/work/"
for mode in 0 1; do
  printf '%s\r\n' "kiv v2;" "#N vpatcher 20 74 620 474;" \
    "#P newex 10 10 100 196617 kv_midirecv midiin 0;" \
    "#P newex 10 40 100 196617 kv_midisend 0;" \
    "#P newex 200 10 60 196617 loadbang;" \
    "#P message 200 40 100 196617 \\; kiv preempt $mode \\; #ML bench $notes 2;" \
    "#P connect 1 0 0 0;" "#P connect 3 0 2 0;" "#P pop;" > "$home/work/bench.pat"
  out=$home/out$mode
  ( cd "$home/work" && XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home HOME=$home \
      DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER= timeout 300 "$OLDPWD/$kivrt" --nogui bench.pat > "$out" 2>&1 ) &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q 'midi_loop: bench' "$out" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
  done
  kill -TERM $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  label=$([[ $mode == 1 ]] && echo "overdrive on " || echo "overdrive off")
  line=$(grep 'midi_loop: bench' "$out" || true)
  if [[ -z $line ]]; then
    echo "midi_latency.sh: no result ($label):" >&2
    cat "$out" >&2
    exit 1
  fi
  echo "$label: ${line#midi_loop: bench: }"
done
