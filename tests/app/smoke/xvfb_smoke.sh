#!/usr/bin/env bash
# The program on a real X server (Xvfb): it opens its frame and the patch's
# window, a click on the message box prints its content, a screenshot shows
# the frame, Ctrl+W closes the patch window (closebang runs) and Ctrl+Q
# quits with status 0.
# usage: xvfb_smoke.sh KIVRT PATCH WORKDIR
set -euo pipefail
kivrt=$1 patch=$2 work=$3
rm -rf "$work"; mkdir -p "$work"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# A display number of Xvfb's own choosing.
exec 5> "$work/displayfd"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
pids=("$xvfb")
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"

"$kivrt" "$patch" > "$work/out.txt" 2> "$work/err.txt" &
kiv=$!
pids+=("$kiv")
win=""
for _ in $(seq 300); do
  # The frame is titled "Kiv" while it starts, then the application title.
  win=$(xdotool search --name '^Kiv(/Tal Runtime)?$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no frame window"; cat "$work/err.txt"; exit 1; }
sleep 0.5
# Xvfb runs no window manager: focus may never be confirmed, so the wait
# is bounded.
timeout 5 xdotool windowfocus --sync "$win" || true
# The patch window's content starts at (30, 80) in the frame; the message
# box at (20, 20) inside it.
# On a loaded machine the patch window may not be up at the first click:
# click again, a second apart, until the box answers.
for _ in $(seq 15); do
  timeout 5 xdotool mousemove --window "$win" 60 105 click 1 || true
  for _ in $(seq 10); do grep -q '^out: smoke clicked' "$work/out.txt" && break 2; sleep 0.1; done
done
grep -q '^out: smoke clicked' "$work/out.txt" || { echo "click not seen"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
# A screenshot of the frame: the window's title bar and the box are drawn.
xwd -silent -id "$win" -out "$work/frame.xwd"
[ "$(stat -c %s "$work/frame.xwd")" -gt 100000 ] || { echo "screenshot too small"; exit 1; }
timeout 5 xdotool key --clearmodifiers ctrl+w
for _ in $(seq 150); do grep -q '^bye: bang' "$work/out.txt" && break; sleep 0.1; done
grep -q '^bye: bang' "$work/out.txt" || { echo "window not closed"; cat "$work/out.txt"; exit 1; }
timeout 5 xdotool key --clearmodifiers ctrl+q
status=0
for _ in $(seq 150); do kill -0 "$kiv" 2>/dev/null || break; sleep 0.1; done
wait "$kiv" || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/err.txt"; exit 1; }
echo "smoke test passed"
