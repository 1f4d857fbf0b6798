#!/usr/bin/env bash
# Process memory per loaded box: the peak resident size of whole runs of
# `kivrt --nogui --batch` over the w3 workloads (a loadbang head and N
# chained "+ 1" boxes with N - 1 cords, loaded and never fired), less the
# empty patch's, divided by the boxes. What one box with its object, its
# inlets and outlets and one cord costs the process, the document being
# read at the same time included.
#
# usage: bench/box_memory.sh [BUILD_DIR...]
#   BUILD_DIR  configured release builds to compare (default: build); with
#              several, their runs alternate, so a busy machine weighs on
#              each alike
#   RUNS       environment: runs per patch and build; the smallest peak
#              counts (default: 3)
#   WORKLOADS  environment: the generator script (default:
#              ../shared/bench/workloads.py beside the repository)
# Needs /usr/bin/time (the time package, installed by scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("$@")
((${#builds[@]})) || builds=(build)
runs=${RUNS:-3}
gen=${WORKLOADS:-../shared/bench/workloads.py}
for b in "${builds[@]}"; do
  if [[ ! -x $b/app/kivrt ]]; then
    echo "box_memory.sh: $b/app/kivrt not built (cmake --build $b --target kivrt)" >&2
    exit 1
  fi
done
source bench/workload_home.sh box_memory.sh

# Peak resident size in KB of one run, measured by the small time program
# (a parent as large as a script interpreter would count its own pages in
# the child's peak, which fork copies before exec).
peak_kb() {
  /usr/bin/time -o "$dir/peak" -f '%M' "$1" --nogui --batch "$2.pat" >/dev/null 2>&1
  cat "$dir/peak"
}

declare -A best
patches=(w0_empty w3_load_10k w3_load_50k)
declare -A boxes=([w0_empty]=0 [w3_load_10k]=10003 [w3_load_50k]=50003)
cd "$dir"
for ((k = 0; k < runs; k++)); do
  for p in "${patches[@]}"; do
    for b in "${builds[@]}"; do
      v=$(peak_kb "$OLDPWD/$b/app/kivrt" "$p")
      key="$b $p"
      if [[ -z ${best[$key]:-} || $v -lt ${best[$key]} ]]; then best[$key]=$v; fi
    done
  done
done
printf '%-24s %-12s %10s %8s\n' build patch "peak (KB)" "B/box"
for b in "${builds[@]}"; do
  empty=${best["$b w0_empty"]}
  for p in "${patches[@]}"; do
    n=${boxes[$p]} per=-
    if ((n)); then per=$(( (best["$b $p"] - empty) * 1024 / n )); fi
    printf '%-24s %-12s %10d %8s\n' "$b" "$p" "${best["$b $p"]}" "$per"
  done
done
