#!/usr/bin/env bash
# Times KIVOFLASH -w and -r of a 256 KiB image against quillox-sim, as a user
# runs them (trace on to the standard output and log.txt), and prints figures.
# Usage: bench/kivoflash_sim.sh [build-directory]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
work="$(mktemp -d)"
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

coproc SIM { exec "$build/quillox-sim" --port 0 --still; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
cd "$work"
head -c 262144 /dev/urandom > image.bin

milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > trace.txt
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
write_ms=$(milliseconds "$build/quillox" -a "tcp:127.0.0.1:$port" KIVOFLASH -w image.bin)
write_trace=$(stat -c %s log.txt)
read_ms=$(milliseconds "$build/quillox" -a "tcp:127.0.0.1:$port" KIVOFLASH -r)
read_trace=$(stat -c %s log.txt)
cmp -s bin <(head -c 261888 image.bin) || { echo "read-back differs from the image" >&2; exit 1; }
printf 'KIVOFLASH -w 256 KiB against quillox-sim: %d ms (trace %d bytes)\n' "$write_ms" "$write_trace"
printf 'KIVOFLASH -r 256 KiB against quillox-sim: %d ms (trace %d bytes)\n' "$read_ms" "$read_trace"
