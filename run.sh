#!/usr/bin/env bash
# Installs what is missing, builds the program (release) and runs it.
#   ./run.sh [kivrt options] [document]
# With no document it opens examples/welcome.pat; with no display it runs
# headless (--nogui).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"

cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build-release" -j"$(nproc)" --target kivrt

args=("$@")
have_doc=0
for a in "${args[@]}"; do
  case "$a" in --*) ;; *) have_doc=1 ;; esac
done
if [ $have_doc -eq 0 ]; then
  args+=("$here/examples/welcome.pat")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  case " ${args[*]} " in *" --nogui "*) ;; *) args=(--nogui "${args[@]}") ;; esac
fi
exec "$here/build-release/app/kivrt" "${args[@]}"
