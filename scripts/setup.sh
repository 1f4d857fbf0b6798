#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Idempotent: packages already installed are not touched, and apt-get runs
# only when something is missing. Both ./run.sh and ./test.sh call this.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  g++ cmake ninja-build ccache pkg-config binutils python3
  libgtest-dev libgmock-dev libbenchmark-dev
  # clang for the fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # drawing, fonts, images, windows
  libfreetype-dev fonts-dejavu-core libpng-dev libjpeg-dev libsdl2-dev
  # the windowed smoke test: a virtual X server and synthetic clicks and keys
  xvfb xdotool x11-apps
  # MIDI (jackd2: the JACK server of the MIDI end-to-end test)
  librtmidi-dev libjack-jackd2-dev jackd2
  # standard MIDI files cross-checked against two independent readers (tests only)
  midicsv python3-mido
  # peak memory of whole runs (bench/box_memory.sh)
  time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to allow real-time scheduling for the audio group:
  # answered beforehand (no; the tests run JACK with --no-realtime).
  if printf '%s\n' "${missing[@]}" | grep -qx jackd2; then
    echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  fi
  # A fresh machine often runs a package manager of its own at boot: wait
  # for its lock instead of failing at once (KIV_APT_LOCK_TIMEOUT seconds,
  # default 10 minutes).
  lock_timeout="${KIV_APT_LOCK_TIMEOUT:-600}"
  apt_opts=(-o "DPkg::Lock::Timeout=${lock_timeout}")
  if "${sudo_cmd[@]}" fuser /var/lib/dpkg/lock-frontend /var/lib/apt/lists/lock >/dev/null 2>&1; then
    echo "setup: another package manager is running; waiting up to ${lock_timeout} s for it to finish"
  fi
  if ! "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -qq ||
     ! "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"; then
    echo "setup: apt-get failed (if the package lock was still held after ${lock_timeout} s," \
         "run this again once the other package manager is done)" >&2
    exit 1
  fi
fi
