#!/usr/bin/env bash
# The waveform file (-w) read back by an independent decoder: sigrok-cli's jtag
# decoder turns the VCD of real runs against quillox-sim into TAP scans.
#  - DEVICE: the IR scan of IDCODE (0xE) and a 32-bit DR scan whose TDO is the
#    board's identification code as the tool reports it;
#  - HALT: SCAN_N and INTEST, and the 38-bit (chain 2) DR scans with the TDI
#    bits of log.txt's 38-bit scans, in the same order;
#  - RESET: the reset line low in the file at least as long as the command waits.
# Usage: vcd_sigrok.sh BUILD_DIRECTORY. Exit 77 (skipped) without sigrok-cli.
set -euo pipefail

build="$(cd "$1" && pwd)"
command -v sigrok-cli >/dev/null || { echo "sigrok-cli is not installed"; exit 77; }

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

coproc SIM { exec "$build/quillox-sim" --port 0; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
cd "$work"
quillox() { "$build/quillox" -a "tcp:127.0.0.1:$port" "$@"; }

# The decoder's scans, one per line: "IR|DR TDI|TDO BITS", bits in shift order
# (sigrok shows the last bit shifted first). Idle stretches of the 1 ns time
# base are compressed: the edges keep their order, which is all the decoder needs.
decode() {
  sigrok-cli -i "$1" -I vcd:compress=50 -P jtag:tck=TCK:tms=TMS:tdi=TDI:tdo=TDO -A jtag=bitstring-tdi:bitstring-tdo |
    sed -nE 's/^jtag-1: (IR|DR) (TDI|TDO): ([01]+) .*/\1 \2 \3/p' |
    while read -r register pin bits; do echo "$register $pin $(echo "$bits" | rev)"; done
}

# --- DEVICE -------------------------------------------------------------------
quillox -v -w device.vcd DEVICE 2>device.err >/dev/null || fail "DEVICE failed: $(cat device.err)"
idcode="$(sed -nE 's/^Target ID = ([0-9A-F]{8})$/\1/p' device.err)"
[ -n "$idcode" ] || fail "DEVICE did not report an ID: $(cat device.err)"
decode device.vcd >device.scans
# 0xE shifted from bit 0: 0111.
grep -qx "IR TDI 0111" device.scans || fail "no IR scan of IDCODE in: $(cat device.scans)"
dr_tdo="$(sed -nE 's/^DR TDO ([01]{32})$/\1/p' device.scans | head -n1)"
[ -n "$dr_tdo" ] || fail "no 32-bit DR scan in: $(cat device.scans)"
# Bit 0 of the code comes out first.
decoded="$(printf '%08X' "$((2#$(echo "$dr_tdo" | rev)))")"
[ "$decoded" = "$idcode" ] || fail "DR TDO decodes to $decoded, the tool read $idcode"
echo "DEVICE: IR 0xE, DR TDO 0x$decoded = the reported ID"

# --- HALT ---------------------------------------------------------------------
quillox -w halt.vcd HALT >/dev/null 2>halt.err || fail "HALT failed: $(cat halt.err)"
decode halt.vcd >halt.scans
grep -qx "IR TDI 0100" halt.scans || fail "no SCAN_N (0x2) in the HALT waveform"
grep -qx "IR TDI 0011" halt.scans || fail "no INTEST (0xC) in the HALT waveform"
[ "$(grep -m1 -nx 'IR TDI 0100' halt.scans | cut -d: -f1)" -lt "$(grep -m1 -nx 'IR TDI 0011' halt.scans | cut -d: -f1)" ] ||
  fail "INTEST before SCAN_N"
sed -nE 's/^DR TDI ([01]{38})$/\1/p' halt.scans >wave38.txt
# The trace writes each data scan's bits on one line, in shift order, a space after every 8.
tr -d ' \r' <log.txt | grep -xE '[01]{38}' >log38.txt || true
[ -s log38.txt ] || fail "log.txt has no 38-bit scans"
cmp -s wave38.txt log38.txt || fail "38-bit scans differ: waveform $(wc -l <wave38.txt), log $(wc -l <log38.txt)
$(diff wave38.txt log38.txt | head)"
echo "HALT: SCAN_N, INTEST and $(wc -l <log38.txt) chain-2 scans as in log.txt"

# --- RESET --------------------------------------------------------------------
quillox -w reset.vcd RESET >/dev/null 2>reset.err || fail "RESET failed: $(cat reset.err)"
code="$(sed -nE 's/^\$var wire 1 (\S+) nRESET \$end$/\1/p' reset.vcd)"
low_ns="$(awk -v code="$code" '
  /^#/ { now = substr($0, 2) + 0; next }
  $0 == "0" code { start = now; next }
  $0 == "1" code && start != "" { if (now - start > longest) longest = now - start; start = "" }
  END { print longest + 0 }' reset.vcd)"
# RESET holds the line for 100 ms.
[ "$low_ns" -ge 100000000 ] || fail "reset pulse of $low_ns ns in the waveform, shorter than 100 ms"
echo "RESET: the reset line low for $low_ns ns"

# --- a run killed mid-way -----------------------------------------------------
printf 'HALT\nWAIT 10000\n' >halt-wait.qlx
quillox -w killed.vcd BATCH halt-wait.qlx >/dev/null 2>&1 &
run=$!
# Until HALT is done and the wait has begun (the scans are in the file by then).
for _ in $(seq 100); do grep -q 'IR TDI 0011' <(decode killed.vcd 2>/dev/null) && break; sleep 0.1; done
kill -KILL "$run"
wait "$run" 2>/dev/null || true
decode killed.vcd >killed.scans
grep -qx "IR TDI 0100" killed.scans || fail "the killed run's file does not decode"
[ "$(tail -c1 killed.vcd | od -An -c | tr -d ' ')" = '\n' ] || fail "the killed run's file ends inside a line"
echo "killed run: $(grep -c . killed.scans) scans decoded from what was written"
