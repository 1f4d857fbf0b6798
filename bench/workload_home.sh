# Sourced by the whole-program benchmarks (workloads.sh, box_memory.sh):
# checks the workload generator $gen, writes the workloads into a fresh
# folder $dir (removed on exit), and points the program at a private
# configuration home there: no user settings, no first-run notes.
# $1: the calling script's name, for its messages.
if [[ ! -f $gen ]]; then
  echo "$1: generator $gen not found (set WORKLOADS)" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$gen" "$dir" >/dev/null
export XDG_CONFIG_HOME=$dir/config HOME=$dir XDG_RUNTIME_DIR=$dir
mkdir -p "$XDG_CONFIG_HOME/kiv"
echo "CommonFiles $dir/common" >"$XDG_CONFIG_HOME/kiv/settings.txt"
