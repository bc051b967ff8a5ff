#!/usr/bin/env bash
# What each memory and flash transfer would cost on a real Wiggler, where every
# port access takes about a microsecond: TCK cycles, TDO reads and round trips,
# counted at the remote_bitbang link by bench/bitbang_count_proxy.py, for
# quillox and OpenOCD 0.12 on the same quillox-sim, with the TCK per payload
# byte against the ARM7TDMI's own limit for that kind of transfer, beside the
# wall time of the same operation on loopback (without the proxy; median of a
# few rounds, start-up included).
#
# Rows: LOAD to a file vs dump_image, SAVE of a file vs load_image (RAM at
# 0x40000000), FLASH of a file to the NOR flash (through the flash agent) vs
# OpenOCD's cfi driver, GDB dump binary memory / load (through each GDB server).
# The counts are those of the transfer alone: a run that only attaches and
# halts (for GDB: connects and detaches) is counted too and taken off.
#
# Usage: bench/transfer_counts.sh [build-directory] [bytes] [rounds]
#   bytes: payload of each transfer (default 65536; a multiple of 4, at most
#   65536: the RAM rows use the board's 64 KiB of RAM, the flash row one sector)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
bytes="${2:-65536}"
rounds="${3:-3}"
agent="$build/agent/quillox-agent.hex"
for tool in openocd gdb-multiarch arm-none-eabi-objcopy python3; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
[ -f "$agent" ] || { echo "no $agent: the agent was not built" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# RAM transfers use the board's 64 KiB of RAM from 0x40000000; the agent is
# placed there afterwards for the flash row.
ram=0x40000000
flash_offset=0x10000
head -c "$bytes" /dev/urandom > image.bin
arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm --change-section-address .data=$ram image.bin image.elf
cp "$agent" agent.hex

sim_options=(--port 0)
if "$build/quillox-sim" --help 2>&1 | grep -q -- --still; then sim_options+=(--still); fi
coproc SIM { exec "$build/quillox-sim" "${sim_options[@]}"; }
pids+=("$SIM_PID")
read -r -t 10 sim_port <&"${SIM[0]}"
coproc PROXY { exec python3 "$here/bitbang_count_proxy.py" "$sim_port" "$work/counts.txt"; }
pids+=("$PROXY_PID")
read -r -t 10 proxy_port <&"${PROXY[0]}"

quillox() { "$build/quillox" -a "tcp:127.0.0.1:$1" "${@:2}"; }
# OpenOCD as the other benchmarks drive it; for the flash row (FLASH=1) with
# its cfi driver on the NOR flash, a work area above the agent's buffer and
# DCC downloads, its fastest way.
openocd_run() {  # port commands...
  local port="$1" args=() setup=()
  shift
  for c in "$@"; do args+=(-c "$c"); done
  if [ "${FLASH:-0}" = 1 ]; then
    setup=(-c 'chip.cpu configure -work-area-phys 0x4000E000 -work-area-size 0x1000 -work-area-backup 0'
      -c 'flash bank nor cfi 0x80000000 0x200000 2 2 chip.cpu')
    args=(-c 'arm7_9 dcc_downloads enable' "${args[@]}")
  fi
  openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c "remote_bitbang port $port" \
    -c 'transport select jtag' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
    -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' "${setup[@]}" \
    -c init -c 'arm7_9 dbgrq enable' -c halt "${args[@]}" -c shutdown > openocd.txt 2>&1
}

# Runs a command through the proxy and prints its counts line.
counted() {
  : > counts.txt
  "$@" > out.txt 2>&1 || { echo "failed: $*" >&2; cat out.txt >&2; exit 1; }
  for _ in $(seq 100); do [ -s counts.txt ] && break; sleep 0.05; done
  cat counts.txt
}
milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > out.txt 2>&1 || { echo "failed: $*" >&2; cat out.txt >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# GDB through quillox's server (ended with Ctrl-C once GDB detached) or OpenOCD's.
gdb_script() {  # target-line action
  printf 'set confirm off\nset pagination off\nset remotetimeout 120\n%s\n%s\n' "$1" "$2"
}
gdb_quillox() {  # port action
  : > q.err
  "$build/quillox" -a "tcp:127.0.0.1:$1" GDB 0 > /dev/null 2> q.err &
  local server=$!
  for _ in $(seq 300); do grep -q Listening q.err && break; sleep 0.05; done
  local gdb_port
  gdb_port=$(sed -n 's/^Listening for GDB on port //p' q.err)
  gdb_script "target remote :$gdb_port" "$2" > q.gdb
  echo detach >> q.gdb
  gdb-multiarch -q -batch -x q.gdb image.elf > gdb.txt 2>&1 || true
  kill -INT "$server"
  wait "$server" || true
}
gdb_openocd() {  # port action
  local ocd="openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c 'remote_bitbang port $1' -c 'transport select jtag' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' -c 'gdb_port pipe' -c 'log_output $work/openocd.log' -c init -c halt"
  gdb_script "target extended-remote | $ocd" "$2" > o.gdb
  echo kill >> o.gdb
  gdb-multiarch -q -batch -x o.gdb image.elf > gdb.txt 2>&1 || true
}

last_ram=$(printf '0x%08X' $((ram + bytes)))
printf 'HALT\n' > halt.qlx
printf 'HALT\nLOAD %s %d ./out.bin\n' "$ram" "$bytes" > load.qlx
printf 'HALT\nSAVE %s ./image.bin\n' "$ram" > save.qlx
printf 'HALT\nSAVE 0 ./agent.hex\nCONTINUE 0x40000000\n' > agent.qlx
printf 'FLASH 0x80000000 %s ./image.bin\nONERR failed\nQUIT 0\nfailed: QUIT 7\n' "$flash_offset" > flash.qlx
printf 'FLASH 0x80000000\n' > identify.qlx

# One row: name, limit, quillox base/op counts, OpenOCD base/op counts, wall times.
table=()
row() {
  local name="$1" limit="$2" qb="$3" qo="$4" ob="$5" oo="$6" qms="$7" oms="$8"
  table+=("$(awk -v n="$name" -v lim="$limit" -v b="$bytes" -v qb="$qb" -v qo="$qo" -v ob="$ob" -v oo="$oo" \
    -v qms="$qms" -v oms="$oms" 'BEGIN {
      split(qb, a, " "); split(qo, c, " "); split(ob, d, " "); split(oo, e, " ")
      qt = c[2] - a[2]; qr = c[4] - a[4]; qw = c[6] - a[6]
      ot = e[2] - d[2]; or_ = e[4] - d[4]; ow = e[6] - d[6]
      printf "%-26s %10d %8d %6d %6.1f | %10d %8d %6d %6.1f | %5.1f | %6d %6d\n",
        n, qt, qr, qw, qt / b, ot, or_, ow, ot / b, lim, qms, oms }')")
}

base_q=$(counted quillox "$proxy_port" BATCH halt.qlx)
base_o=$(counted openocd_run "$proxy_port")

quillox "$sim_port" BATCH save.qlx > /dev/null
load_q=$(counted quillox "$proxy_port" BATCH load.qlx)
cmp -s out.bin image.bin || { echo "quillox LOAD does not read back the image" >&2; exit 1; }
load_o=$(counted openocd_run "$proxy_port" "dump_image ocd.bin $ram $bytes")
cmp -s ocd.bin image.bin || { echo "OpenOCD dump_image does not read back the image" >&2; exit 1; }
save_q=$(counted quillox "$proxy_port" BATCH save.qlx)
save_o=$(counted openocd_run "$proxy_port" "load_image image.bin $ram bin")
lq=() lo=() sq=() so=()
for ((r = 0; r < rounds; ++r)); do
  lq+=("$(milliseconds quillox "$sim_port" BATCH load.qlx)")
  lo+=("$(milliseconds openocd_run "$sim_port" "dump_image ocd.bin $ram $bytes")")
  sq+=("$(milliseconds quillox "$sim_port" BATCH save.qlx)")
  so+=("$(milliseconds openocd_run "$sim_port" "load_image image.bin $ram bin")")
done
row "LOAD to a file" 13.9 "$base_q" "$load_q" "$base_o" "$load_o" "$(median "${lq[@]}")" "$(median "${lo[@]}")"
row "SAVE of a file" 14.6 "$base_q" "$save_q" "$base_o" "$save_o" "$(median "${sq[@]}")" "$(median "${so[@]}")"

# Flash: the agent runs between quillox's runs; OpenOCD (after it) halts the core.
quillox "$sim_port" BATCH agent.qlx > /dev/null
base_f=$(counted quillox "$proxy_port" BATCH identify.qlx)
flash_q=$(counted quillox "$proxy_port" BATCH flash.qlx)
fq=()
for ((r = 0; r < rounds; ++r)); do fq+=("$(milliseconds quillox "$sim_port" BATCH flash.qlx)"); done
printf 'HALT\nLOAD 0x80010000 %d ./back.bin\n' "$bytes" > check.qlx
quillox "$sim_port" BATCH check.qlx > /dev/null
cmp -s back.bin image.bin || { echo "quillox FLASH: the flash does not read back the image" >&2; exit 1; }
export FLASH=1
base_of=$(counted openocd_run "$proxy_port")
flash_o=$(counted openocd_run "$proxy_port" "flash write_image erase image.bin $((0x80000000 + flash_offset)) bin")
fo=()
for ((r = 0; r < rounds; ++r)); do
  fo+=("$(milliseconds openocd_run "$sim_port" "flash write_image erase image.bin $((0x80000000 + flash_offset)) bin")")
done
export FLASH=0
row "FLASH of a file (NOR)" 10.5 "$base_f" "$flash_q" "$base_of" "$flash_o" "$(median "${fq[@]}")" "$(median "${fo[@]}")"

# GDB: connect + detach is the base for TCK and TDO reads. Its round trips
# depend on how long the session idles, so the GDB rows give those of the
# whole session (the base's are not taken off).
no_trips() { sed 's/round_trips [0-9]*/round_trips 0/'; }
gq_base=$(counted gdb_quillox "$proxy_port" "" | no_trips)
go_base=$(counted gdb_openocd "$proxy_port" "" | no_trips)
dump="dump binary memory $work/dump.bin $ram $last_ram"
gq_dump=$(counted gdb_quillox "$proxy_port" "$dump")
go_dump=$(counted gdb_openocd "$proxy_port" "$dump")
gq_load=$(counted gdb_quillox "$proxy_port" load)
go_load=$(counted gdb_openocd "$proxy_port" load)
gdq=() gdo=() glq=() glo=()
for ((r = 0; r < rounds; ++r)); do
  gdq+=("$(milliseconds gdb_quillox "$sim_port" "$dump")")
  gdo+=("$(milliseconds gdb_openocd "$sim_port" "$dump")")
  glq+=("$(milliseconds gdb_quillox "$sim_port" load)")
  glo+=("$(milliseconds gdb_openocd "$sim_port" load)")
done
row "GDB dump binary memory" 13.9 "$gq_base" "$gq_dump" "$go_base" "$go_dump" "$(median "${gdq[@]}")" "$(median "${gdo[@]}")"
row "GDB load" 14.6 "$gq_base" "$gq_load" "$go_base" "$go_load" "$(median "${glq[@]}")" "$(median "${glo[@]}")"

echo "Payload $bytes bytes per transfer; counts at the remote_bitbang link, the transfer alone (attach and halt"
echo "taken off); round trips: times the client waited for the answers to its reads (GDB rows: the whole session,"
echo "connect to detach). Wall times: loopback, no proxy,"
echo "median of $rounds rounds, start-up included. Limit: the ARM7TDMI's own TCK per byte for the transfer."
printf '%-26s %10s %8s %6s %6s | %10s %8s %6s %6s | %5s | %6s %6s\n' "" "quillox" "" "" "" "OpenOCD" "" "" "" \
  "" "wall" "ms"
printf '%-26s %10s %8s %6s %6s | %10s %8s %6s %6s | %5s | %6s %6s\n' operation TCK "TDO rd" trips TCK/B \
  TCK "TDO rd" trips TCK/B limit quillox OpenOCD
printf '%s\n' "${table[@]}"
