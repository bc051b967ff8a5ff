#!/usr/bin/env bash
# Does the time of a NOR transfer grow linearly with its size? LOAD of 64 KiB
# and of 1 MiB of the NOR flash to a file, and FLASH of one 64 KiB sector and of
# sixteen (1 MiB, one FLASH of a file per sector, as the agent erases and writes
# one sector per exchange), on quillox-sim with -q; prints the wall times
# (median of a few runs, start-up included) and the 1 MiB / 64 KiB ratios
# (16 is linear), also with the start-up taken off.
# Usage: bench/nor_linearity.sh [build-directory] [runs]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
runs="${2:-3}"
agent="$build/agent/quillox-agent.hex"
[ -f "$agent" ] || { echo "no $agent: the agent was not built" >&2; exit 1; }
work="$(mktemp -d)"
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

sim_options=(--port 0)
if "$build/quillox-sim" --help 2>&1 | grep -q -- --still; then sim_options+=(--still); fi
coproc SIM { exec "$build/quillox-sim" "${sim_options[@]}"; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
quillox() { "$build/quillox" -q -a "tcp:127.0.0.1:$port" "$@"; }
cp "$agent" agent.hex
head -c 1048576 /dev/urandom > image.bin
printf 'HALT\nSAVE 0 ./agent.hex\nCONTINUE 0x40000000\n' > start.qlx
: > flash1.qlx
: > flash16.qlx
for ((s = 0; s < 16; ++s)); do
  head -c $(((s + 1) * 65536)) image.bin | tail -c 65536 > "s$s.bin"
  line=$(printf 'FLASH 0x80000000 0x%X ./s%d.bin\nONERR failed\n' $((0x10000 * (s + 1))) "$s")
  [ "$s" = 0 ] && printf '%s\n' "$line" >> flash1.qlx
  printf '%s\n' "$line" >> flash16.qlx
done
for f in flash1.qlx flash16.qlx; do printf 'QUIT 0\nfailed: QUIT 7\n' >> "$f"; done
printf 'HALT\nCONTINUE\n' > load0.qlx
printf 'FLASH 0x80000000\n' > flash0.qlx
printf 'HALT\nLOAD 0x80010000 65536 ./back.bin\nCONTINUE\n' > load1.qlx
printf 'HALT\nLOAD 0x80010000 1048576 ./back.bin\nCONTINUE\n' > load16.qlx

milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

quillox BATCH start.qlx > /dev/null
f0=() f1=() f16=() l0=() l1=() l16=()
for ((r = 0; r < runs; ++r)); do
  f0+=("$(milliseconds quillox BATCH flash0.qlx)")
  l0+=("$(milliseconds quillox BATCH load0.qlx)")
  f1+=("$(milliseconds quillox BATCH flash1.qlx)")
  f16+=("$(milliseconds quillox BATCH flash16.qlx)")
  l1+=("$(milliseconds quillox BATCH load1.qlx)")
  l16+=("$(milliseconds quillox BATCH load16.qlx)")
done
cmp -s back.bin image.bin || { echo "the 1 MiB read back differs from what was flashed" >&2; exit 1; }
# The ratio of the times less a run that only attaches (and halts, or asks
# the agent for the part's identifier): the transfer's own growth.
report() {
  awk -v w="$1" -v z="$2" -v a="$3" -v b="$4" \
    'BEGIN { printf "%-28s start-up %4d ms  64 KiB %5d ms  1 MiB %6d ms  ratio %5.2f, less start-up %5.2f (16 is linear)\n",
      w, z, a, b, b / a, (b - z) / (a - z) }'
}
echo "quillox -q on quillox-sim, median of $runs runs, start-up included"
report "LOAD of the NOR flash" "$(median "${l0[@]}")" "$(median "${l1[@]}")" "$(median "${l16[@]}")"
report "FLASH of files (per sector)" "$(median "${f0[@]}")" "$(median "${f1[@]}")" "$(median "${f16[@]}")"
