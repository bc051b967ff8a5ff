#!/usr/bin/env bash
# TCK cycles, TDO reads, round trips (counted at the remote_bitbang link by
# bitbang_count_proxy.py) and wall time for PROGRAM of one 128 KiB image into the
# default board's NOR flash through the flash agent: into erased flash, the same
# image again (every sector compared by the agent's CRC), one byte changed, and the
# same image shifted by 2 bytes, so that its first and last sectors are covered
# only in part and are read back. LOAD of the same 128 KiB shows what reading
# every sector back instead of its CRC would cost at the link.
# Usage: bench/nor_program.sh [build-directory]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
proxy="$(cd "$(dirname "$0")" && pwd)/bitbang_count_proxy.py"
work="$(mktemp -d)"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
head -c 131072 /dev/urandom > image.bin

number_in() {  # file: waits for a number alone on its first line, prints it
  local line=
  for _ in $(seq 200); do
    line=$(head -n1 "$1" 2>/dev/null || true)
    case "$line" in ''|*[!0-9]*) sleep 0.05;; *) echo "$line"; return 0;; esac
  done
  echo "no port in $1" >&2
  return 1
}
"$build/quillox-sim" --port 0 > sim.out 2>/dev/null &
pids+=($!)
: > counts.txt
python3 "$proxy" "$(number_in sim.out)" counts.txt > proxy.out &
pids+=($!)
port=$(number_in proxy.out)

timed() {  # label, command...: one line of figures
  local label=$1 start end lines
  shift
  lines=$(wc -l < counts.txt)
  start=$(date +%s%N)
  "$@" > out.txt 2>&1 || { echo "$label failed:" >&2; cat out.txt >&2; exit 1; }
  end=$(date +%s%N)
  for _ in $(seq 100); do [ "$(wc -l < counts.txt)" -gt "$lines" ] && break; sleep 0.05; done
  printf '%-48s %s, %d ms\n' "$label" "$(tail -n1 counts.txt)" $(((end - start) / 1000000))
}
quillox() { "$build/quillox" -q -a "tcp:127.0.0.1:$port" "$@"; }

timed "PROGRAM 128 KiB into erased NOR" quillox PROGRAM image.bin@0x80000000
timed "PROGRAM the same image again" quillox PROGRAM image.bin@0x80000000
printf '\x5a' | dd of=image.bin bs=1 seek=70000 conv=notrunc status=none
timed "PROGRAM with one byte changed" quillox PROGRAM image.bin@0x80000000
timed "PROGRAM it again 2 bytes on (2 sectors in part)" quillox PROGRAM image.bin@0x80000002
timed "PROGRAM that again" quillox PROGRAM image.bin@0x80000002
timed "LOAD 128 KiB of the NOR (a read-back's cost)" quillox LOAD 0x80000000 131072 ./back.bin
