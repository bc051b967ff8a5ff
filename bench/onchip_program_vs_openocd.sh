#!/usr/bin/env bash
# TCK cycles, TDO reads, round trips (counted at the remote_bitbang link by
# bitbang_count_proxy.py) and wall time for writing one 128 KiB image into the
# on-chip flash of quillox-sim's LPC2148 and AT91SAM7S256 models: quillox's PROGRAM
# (first run into erased flash, then the same image again, then with one byte
# changed) against OpenOCD's lpc2000 and at91sam7 drivers (flash write_image erase),
# each on a fresh board.
# Usage: bench/onchip_program_vs_openocd.sh [build-directory]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
proxy="$(cd "$(dirname "$0")" && pwd)/bitbang_count_proxy.py"
command -v openocd >/dev/null || { echo "openocd not found" >&2; exit 1; }
work="$(mktemp -d)"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
head -c 131072 /dev/urandom > image.bin

# Starts a board and a counting proxy before it; sets $port (the proxy's).
number_in() {  # file: waits for a number alone on its first line, prints it
  local line=
  for _ in $(seq 200); do
    line=$(head -n1 "$1" 2>/dev/null || true)
    case "$line" in ''|*[!0-9]*) sleep 0.05;; *) echo "$line"; return 0;; esac
  done
  echo "no port in $1" >&2
  return 1
}
start() {  # chip
  rm -f sim.out proxy.out
  "$build/quillox-sim" --port 0 --chip "$1" --uart /dev/null > sim.out 2>/dev/null &
  pids+=($!)
  : > counts.txt
  python3 "$proxy" "$(number_in sim.out)" counts.txt > proxy.out &
  pids+=($!)
  port=$(number_in proxy.out)
}
timed() {  # label, command...: one line of figures
  local label=$1 start end lines
  shift
  lines=$(wc -l < counts.txt)
  start=$(date +%s%N)
  "$@" > out.txt 2>&1 || { echo "$label failed:" >&2; cat out.txt >&2; exit 1; }
  end=$(date +%s%N)
  for _ in $(seq 100); do [ "$(wc -l < counts.txt)" -gt "$lines" ] && break; sleep 0.05; done
  printf '%-44s %s, %d ms\n' "$label" "$(tail -n1 counts.txt)" $(((end - start) / 1000000))
}
openocd_write() {  # target cfg, address
  openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c "remote_bitbang port $port" \
    -c 'gdb_port disabled' -c 'telnet_port disabled' -c 'tcl_port disabled' -f "$1" -c init -c halt \
    -c "flash write_image erase image.bin $2 bin" -c shutdown
}
quillox() { "$build/quillox" -q -b "$1" -a "tcp:127.0.0.1:$port" PROGRAM "image.bin@$2"; }

for chip in lpc2148:0x10000:target/lpc2148.cfg at91sam7s256:0x104000:target/at91sam7sx.cfg; do
  IFS=: read -r name address cfg <<< "$chip"
  start "$name"
  timed "quillox PROGRAM $name, 128 KiB, erased flash" quillox "$name" "$address"
  timed "quillox PROGRAM $name, the same image again" quillox "$name" "$address"
  printf '\x5a' | dd of=image.bin bs=1 seek=70000 conv=notrunc status=none
  timed "quillox PROGRAM $name, one byte changed" quillox "$name" "$address"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  sleep 0.2
  start "$name"
  timed "OpenOCD write_image erase $name, 128 KiB" openocd_write "$cfg" "$address"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  sleep 0.2
done
