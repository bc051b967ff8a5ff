#!/usr/bin/env bash
# The host's cost per TCK cycle with the bit trace on (standard output to a
# file, and log.txt) and off (-q): 16 LOADs of 64 KiB of RAM to a file on
# quillox-sim, its TCK cycles counted once through bench/bitbang_count_proxy.py,
# then quillox's CPU time (user + system, median of a few runs) and wall time
# per TCK cycle either way, and the trace's size.
# Usage: bench/trace_cost.sh [build-directory] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-5}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

sim_options=(--port 0)
if "$build/quillox-sim" --help 2>&1 | grep -q -- --still; then sim_options+=(--still); fi
coproc SIM { exec "$build/quillox-sim" "${sim_options[@]}"; }
pids+=("$SIM_PID")
read -r -t 10 sim_port <&"${SIM[0]}"
coproc PROXY { exec python3 "$here/bitbang_count_proxy.py" "$sim_port" "$work/counts.txt"; }
pids+=("$PROXY_PID")
read -r -t 10 proxy_port <&"${PROXY[0]}"

# Sixteen times 64 KiB, so that the CPU time (counted in 10 ms steps) is large enough.
{
  printf 'HALT\n'
  for _ in $(seq 16); do printf 'LOAD 0x40000000 65536 ./out.bin\n'; done
} > load.qlx
"$build/quillox" -a "tcp:127.0.0.1:$proxy_port" BATCH load.qlx > /dev/null
for _ in $(seq 100); do [ -s counts.txt ] && break; sleep 0.05; done
tck=$(awk '{ print $2 }' counts.txt)

# "user+system wall" in microseconds for one run.
cost() {
  local start end
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  /usr/bin/time -f '%U %S' -o time.txt "$build/quillox" $1 -a "tcp:127.0.0.1:$sim_port" BATCH load.qlx > trace.txt
  end=$(date +%s%N)
  awk -v wall=$(((end - start) / 1000)) '{ printf "%d %d\n", ($1 + $2) * 1000000, wall }' time.txt
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for mode in traced quiet; do
  flags=""
  [ "$mode" = quiet ] && flags="-q"
  cpu=() wall=()
  for ((r = 0; r < runs; ++r)); do
    read -r c w < <(cost "$flags")
    cpu+=("$c") wall+=("$w")
  done
  trace_bytes=$(($(stat -c %s trace.txt) + $( [ -f log.txt ] && [ "$mode" = traced ] && stat -c %s log.txt || echo 0)))
  awk -v m="$mode" -v c="$(median "${cpu[@]}")" -v w="$(median "${wall[@]}")" -v t="$tck" -v b="$trace_bytes" \
    'BEGIN { printf "16 x LOAD 64 KiB %-7s %8d TCK  CPU %7.0f ms (%6.1f ns/TCK)  wall %7.0f ms (%6.1f ns/TCK)  trace %d bytes\n",
      m, t, c / 1000, c * 1000 / t, w / 1000, w * 1000 / t, b }'
  rm -f log.txt
done
