#!/usr/bin/env bash
# Times quillox against OpenOCD on one quillox-sim, in the same run: LOAD of
# 16 KiB to a file against OpenOCD's dump_image, and SAVE of a 16 KiB file
# against OpenOCD's load_image. Each side starts its own process, attaches,
# halts the core and does the transfer (start-up included); quillox runs with
# its trace on, to the standard output (sent to a file) and log.txt. Prints the
# median of a few rounds for each pair and their ratio, then the host's waits
# per LOAD word (counted with strace, when installed) and the speed of
# KIVOFLASH -r.
# Usage: bench/load_save_vs_openocd.sh [build-directory] [rounds]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
rounds="${2:-5}"
work="$(mktemp -d)"
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

sim_options=(--port 0)
# A board whose core runs freely must stand still for a fair comparison.
if "$build/quillox-sim" --help 2>&1 | grep -q -- --still; then sim_options+=(--still); fi
coproc SIM { exec "$build/quillox-sim" "${sim_options[@]}"; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
adapter="tcp:127.0.0.1:$port"
cd "$work"
head -c 16384 /dev/urandom > 16k.bin
printf 'HALT\nLOAD 0x40000000 16384 ./out.bin\n' > load.qlx
printf 'HALT\nSAVE 0x40000000 ./16k.bin\n' > save.qlx

openocd_run() {
  openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c "remote_bitbang port $port" \
    -c 'transport select jtag' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
    -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' -c init -c 'arm7_9 dbgrq enable' -c halt \
    -c "$1" -c shutdown > openocd.txt 2>&1
}

# Milliseconds the command takes.
milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > trace.txt
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

load_q=() load_o=() save_q=() save_o=()
for ((round = 0; round < rounds; ++round)); do
  load_q+=("$(milliseconds "$build/quillox" -a "$adapter" BATCH load.qlx)")
  load_o+=("$(milliseconds openocd_run 'dump_image ocd.bin 0x40000000 16384')")
  trace_bytes=$(stat -c %s log.txt)
  save_q+=("$(milliseconds "$build/quillox" -a "$adapter" BATCH save.qlx)")
  save_o+=("$(milliseconds openocd_run 'load_image 16k.bin 0x40000000 bin')")
done
# Both sides read back what both wrote.
cmp -s out.bin 16k.bin || { echo "quillox LOAD does not match the saved file" >&2; exit 1; }
cmp -s ocd.bin 16k.bin || { echo "OpenOCD dump_image does not match the saved file" >&2; exit 1; }

report() {
  local what="$1" ours="$2" theirs="$3"
  awk -v w="$what" -v q="$ours" -v o="$theirs" \
    'BEGIN { printf "%-44s quillox %5d ms   OpenOCD %5d ms   OpenOCD/quillox %.2f\n", w, q, o, o / q }'
}
echo "quillox-sim on loopback, median of $rounds rounds, start-up included (quillox trace on)"
report "LOAD 16 KiB to a file vs dump_image:" "$(median "${load_q[@]}")" "$(median "${load_o[@]}")"
report "SAVE of a 16 KiB file vs load_image:" "$(median "${save_q[@]}")" "$(median "${save_o[@]}")"
echo "  (quillox's trace of one LOAD run: $trace_bytes bytes in log.txt and on the standard output)"

# Round trips: the host sends its held requests as one block each time it
# must wait for answers (and otherwise only every 64 KiB); the blocks of LOAD
# 2N words less those of LOAD N words, per word.
if command -v strace > /dev/null; then
  waits() {
    strace -f -e trace=sendto -o strace.txt "$build/quillox" -a "$adapter" LOAD 0x40000000 "$1" ./out.bin > /dev/null
    grep -c 'sendto(' strace.txt || true
  }
  "$build/quillox" -a "$adapter" HALT > /dev/null
  small=$(waits 4096)
  large=$(waits 8192)
  awk -v s="$small" -v l="$large" 'BEGIN { printf "Round trips per LOAD word: %.2f\n", (l - s) / 1024 }'
else
  echo "Round trips per LOAD word: strace is not installed"
fi

ms=$(milliseconds "$build/quillox" -a "$adapter" KIVOFLASH -r)
awk -v ms="$ms" 'BEGIN {
  printf "KIVOFLASH -r: %d ms, %.2f Mbit/s of flash data (16368 rows of 128 bits), %.2f Mbit/s of scanned bits\n",
    ms, 16368 * 128 / ms / 1000, 16368 * 132 / ms / 1000 }'
