#!/usr/bin/env bash
# Message throughput of whole patches: runs the workload patches W1 (a
# fan-out tree of `t b ...` driving a counter) and W2 (a 10-atom list
# through unpack, pack, two routes and `t b` into the counter) with
# `kivrt --nogui --batch`, times each whole run, subtracts the empty patch
# (start-up and shut-down), and reports message deliveries per second
# beside the plain loop of indirect calls of bench_outlets.
#
# usage: bench/workloads.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a configured release build (default: build)
#   RUNS       runs per patch; the fastest counts (default: 5)
#   WORKLOADS  environment: the generator script (default:
#              ../shared/bench/workloads.py beside the repository)
#   ONLY       environment: run only these workloads (space-separated names)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
gen=${WORKLOADS:-../shared/bench/workloads.py}
kivrt=$build/app/kivrt
if [[ ! -x $kivrt ]]; then
  echo "workloads.sh: $kivrt not built (cmake --build $build --target kivrt)" >&2
  exit 1
fi
source bench/workload_home.sh workloads.sh

# Seconds (fractional) of the fastest of $runs runs of one patch. Each run
# must print the patch's done line; otherwise the run failed.
best_time() {
  local name=$1 want=$2 best="" t0 t1 out
  for ((k = 0; k < runs; k++)); do
    t0=$(date +%s%N)
    out=$(cd "$dir" && "$OLDPWD/$kivrt" --nogui --batch "$name.pat" 2>&1)
    t1=$(date +%s%N)
    if [[ -n $want && $out != *"$want"* ]]; then
      echo "workloads.sh: $name did not finish: $out" >&2
      exit 1
    fi
    local ns=$((t1 - t0))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}

loop_rate=""
if [[ -x $build/bench/bench_outlets ]]; then
  loop_rate=$("$build/bench/bench_outlets" --benchmark_filter='^BM_plain_indirect_loop$' \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["items_per_second"])')
fi

empty=$(best_time w0_empty "")
printf '%-14s %10s %12s %14s %10s\n' workload "run (s)" "work (s)" "deliveries/s" "of loop"
calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }
printf '%-14s %10.3f\n' w0_empty "$(calc "$empty / 1e9")"
for row in "w1_tree_1e6 1000000 5.1 W1done" "w1_tree_1e7 10000000 5.1 W1done" \
            "w2_list_1e6 1000000 20 W2done" "w2_list_1e7 10000000 20 W2done"; do
  read -r name bangs per done <<<"$row"
  if [[ -n ${ONLY:-} && " $ONLY " != *" $name "* ]]; then continue; fi
  ns=$(best_time "$name" "$done")
  work=$((ns - empty))
  ((work > 0)) || work=1
  rate=$(calc "$bangs * $per / ($work / 1e9)")
  share="-"
  if [[ -n $loop_rate ]]; then share=$(printf '%.2f' "$(calc "$rate / $loop_rate")"); fi
  printf '%-14s %10.3f %12.3f %14.3e %10s\n' "$name" "$(calc "$ns / 1e9")" "$(calc "$work / 1e9")" \
    "$rate" "$share"
done
if [[ -n $loop_rate ]]; then
  printf 'plain indirect-call loop (bench_outlets BM_plain_indirect_loop): %.3e calls/s\n' "$loop_rate"
fi
