#!/usr/bin/env bash
# Times FLASH erase-and-write of one 64 KiB sector from a file through the flash
# agent on quillox-sim, as a user runs it (trace on to the standard output and
# log.txt), and prints figures. The agent is loaded with SAVE and started with
# CONTINUE first; the sector is read back with LOAD and compared.
# Usage: bench/flash_agent_sim.sh [build-directory] [runs] [quillox-sim options...]
# (for instance --clock 0, or a sanitizer build's directory: the board must answer as
# promptly while the agent runs however fast the host emulates the core)
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
runs="${2:-3}"
sim_options=("${@:3}")
agent="$build/agent/quillox-agent.hex"
[ -f "$agent" ] || { echo "no $agent: the agent was not built (arm-none-eabi-gcc missing?)" >&2; exit 1; }
work="$(mktemp -d)"
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

coproc SIM { exec "$build/quillox-sim" --port 0 "${sim_options[@]}"; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
cd "$work"
cp "$agent" agent.hex
head -c 65536 /dev/urandom > image.bin
quillox() { "$build/quillox" -a "tcp:127.0.0.1:$port" "$@"; }
printf 'HALT\nSAVE 0 ./agent.hex\nCONTINUE 0x40000000\n' > start.qlx
quillox BATCH start.qlx > /dev/null

milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > trace.txt || return $?
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
printf 'FLASH 0x80000000 0x10000 ./image.bin\nONERR failed\nQUIT 0\nfailed: QUIT 7\n' > write.qlx
printf 'HALT\nLOAD 0x80010000 65536 ./back.bin\nCONTINUE\n' > check.qlx
total=0
for run in $(seq 1 "$runs"); do
  ms=$(milliseconds quillox BATCH write.qlx) || { echo "FLASH failed (status $?)" >&2; exit 1; }
  trace=$(stat -c %s log.txt)
  total=$((total + ms))
  quillox BATCH check.qlx > /dev/null
  cmp -s back.bin image.bin || { echo "the sector read back differs from the file" >&2; exit 1; }
  printf 'FLASH erase-and-write 64 KiB (run %d): %d ms, %d words/s, trace %d bytes\n' \
    "$run" "$ms" $((16384 * 1000 / (ms > 0 ? ms : 1))) "$trace"
done
printf 'FLASH erase-and-write 64 KiB against quillox-sim%s: %d ms on average over %d runs\n' \
  "${sim_options[*]:+ ${sim_options[*]}}" $((total / runs)) "$runs"
