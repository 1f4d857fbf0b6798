#!/usr/bin/env bash
# Two windowed runs on SDL's offscreen driver sharing $XDG_RUNTIME_DIR: the
# second hands its document to the first and exits 0; the first opens it.
# A --nogui run beside them neither forwards nor listens.
# usage: second_instance.sh KIVRT FIRST_PATCH SECOND_PATCH WORKDIR
set -euo pipefail
kivrt=$1 first=$2 second=$3 work=$4
rm -rf "$work"; mkdir -p "$work/run" "$work/config"; chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" SDL_VIDEODRIVER=offscreen
unset DISPLAY WAYLAND_DISPLAY
"$kivrt" "$first" > "$work/first.txt" 2>&1 &
a=$!
trap 'kill $a 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S "$work/run/kivrt-instance" ] && break; sleep 0.1; done
[ -S "$work/run/kivrt-instance" ] || { echo "first run does not listen"; cat "$work/first.txt"; exit 1; }
[ "$(stat -c %a "$work/run/kivrt-instance")" = 600 ] || { echo "socket not 0600"; exit 1; }
# A --nogui run loads its own document and does not forward it.
"$kivrt" --nogui --batch "$second" > "$work/nogui.txt" 2>&1
grep -q '^second: bang' "$work/nogui.txt" || { echo "nogui run did not load"; exit 1; }
# The second windowed run forwards and ends at once.
timeout 10 "$kivrt" "$second" > "$work/second.txt" 2>&1 || { echo "second run failed"; cat "$work/second.txt"; exit 1; }
[ ! -s "$work/second.txt" ] || { echo "second run printed:"; cat "$work/second.txt"; exit 1; }
for _ in $(seq 50); do grep -q '^second: bang' "$work/first.txt" && break; sleep 0.1; done
grep -q '^second: bang' "$work/first.txt" || { echo "first run did not open it"; cat "$work/first.txt"; exit 1; }
kill -TERM $a
wait $a || true
[ ! -e "$work/run/kivrt-instance" ] || { echo "socket left behind"; exit 1; }
echo "second instance test passed"
