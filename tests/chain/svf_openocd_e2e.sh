#!/bin/bash
# quillox's SVF and OpenOCD's svf (and XSVF and xsvf) play the same files against the same simulated chain
# and must give the same verdicts: success, or a TDO mismatch on the same line. Files
# for the whole chain (HIR/TIR in the file) and files for the boundary-scan device alone
# (named: quillox's `SVF file cpld`, OpenOCD's `svf -tap`). The XSVF files are made from the
# one-TAP SVF files by svf_to_xsvf.py, whole and with their long checked scans in XSDRTDOB/C/E
# pieces (which OpenOCD's xsvf does not play: quillox alone there). Status 77 (skipped)
# without openocd.
# Usage: svf_openocd_e2e.sh path/to/quillox path/to/quillox-sim whole-chain-svf-dir one-tap-svf-dir
set -u
QUILLOX=$1
SIM=$2
CHAIN_SVF=$3
TAP_SVF=$4
command -v openocd >/dev/null || { echo "openocd not found: skipped"; exit 77; }
. "$(dirname "$0")/../support/board.sh"
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
FAILURES=0
ok() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }

# TDI -> bypass (IR 3) -> CPLD-like device (IR 8) -> chip -> bypass (IR 5) -> TDO.
start_board 240 "$WORK/sim.out" "$WORK/sim.err" --still --chain 'bypass:3,bscan:8:0x0A5B3093:40:0x1234,chip,bypass:5'
SIM_PID=$BOARD_PID
cat >"$WORK/chain.toml" <<'BOARD'
name = "svf-chain"
[[jtag.tap]]
name = "pre"
ir_length = 3
[[jtag.tap]]
name = "cpld"
ir_length = 8
idcode = 0x0A5B3093
[[jtag.tap]]
name = "arm7"
ir_length = 4
idcode = 0x3F0F0F0F
ir_capture = 0x1
ir_capture_mask = 0xF
arm7tdmi = true
[[jtag.tap]]
name = "post"
ir_length = 5
[[region]]
name = "ram"
start = 0x40000000
size = 0x10000
kind = "ram"
BOARD

# The verdict as one word: pass, or mismatch:LINE, or other.
quillox_verdict() {  # file [tap]
    (cd "$WORK" && "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" -b ./chain.toml SVF "$@" >q.out 2>q.err)
    local status=$?
    local line
    line=$(sed -n 's/^.*\.svf:\([0-9]*\): .*TDO mismatch.*$/\1/p' "$WORK/q.err")
    if [ "$status" -eq 0 ]; then echo pass
    elif [ "$status" -eq 2 ] && [ -n "$line" ]; then echo "mismatch:$line"
    else echo "other($status: $(cat "$WORK/q.err"))"; fi
}
openocd_verdict() {  # file [tap]
    local svf="svf $1"
    [ $# -gt 1 ] && svf="svf -tap $2 $1"
    timeout 120 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'transport select jtag' \
        -c 'jtag newtap post tap -irlen 5' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
        -c 'jtag newtap cpld bs -irlen 8 -expected-id 0x0a5b3093' -c 'jtag newtap pre tap -irlen 3' \
        -c init -c "$svf" -c shutdown >"$WORK/ocd.txt" 2>&1
    local line
    line=$(sed -n 's/^Error: tdo check error at line \([0-9]*\)$/\1/p' "$WORK/ocd.txt")
    if grep -q "svf file programmed successfully" "$WORK/ocd.txt"; then echo pass
    elif [ -n "$line" ]; then echo "mismatch:$line"
    else echo "other"; fi
}
compare() {  # expected-verdict file [quillox-tap openocd-tap]
    local expected=$1 file=$2
    local ours theirs
    if [ $# -gt 2 ]; then
        ours=$(quillox_verdict "$file" "$3"); theirs=$(openocd_verdict "$file" "$4")
    else
        ours=$(quillox_verdict "$file"); theirs=$(openocd_verdict "$file")
    fi
    local what
    what="$(basename "$file")${3:+ on $3}"
    if [ "$ours" = "$expected" ] && [ "$theirs" = "$expected" ]; then ok "$what: both $expected"
    else fail "$what: quillox $ours, OpenOCD $theirs, expected $expected"; fi
}

compare pass "$CHAIN_SVF/cpld_boundary_pass.svf"
compare mismatch:23 "$CHAIN_SVF/cpld_boundary_wrong_tdo.svf"
compare pass "$TAP_SVF/cpld_alone_pass.svf" cpld cpld.bs
compare mismatch:24 "$TAP_SVF/cpld_alone_wrong_tdo.svf" cpld cpld.bs

# XSVF: a mismatch is named by the byte offset of its command (OpenOCD: "near offset N").
xsvf_quillox() {  # file
    (cd "$WORK" && "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" -b ./chain.toml XSVF "$1" cpld >q.out 2>q.err)
    local status=$? offset
    offset=$(sed -n 's/^.* at byte 0x\([0-9A-F]*\)): TDO mismatch.*$/\1/p' "$WORK/q.err")
    if [ "$status" -eq 0 ]; then echo pass
    elif [ "$status" -eq 2 ] && [ -n "$offset" ]; then echo "mismatch:$((16#$offset))"
    else echo "other($status: $(cat "$WORK/q.err"))"; fi
}
xsvf_openocd() {  # file
    timeout 120 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'transport select jtag' \
        -c 'jtag newtap post tap -irlen 5' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
        -c 'jtag newtap cpld bs -irlen 8 -expected-id 0x0a5b3093' -c 'jtag newtap pre tap -irlen 3' \
        -c init -c "xsvf cpld.bs $1" -c shutdown >"$WORK/ocd.txt" 2>&1
    local offset
    offset=$(sed -n 's/^TDO mismatch, somewhere near offset \([0-9]*\) in xsvf file.*$/\1/p' "$WORK/ocd.txt")
    if grep -q "XSVF file programmed successfully" "$WORK/ocd.txt"; then echo pass
    elif [ -n "$offset" ]; then echo "mismatch:$offset"
    else echo "other"; fi
}
for f in cpld_alone_pass cpld_alone_wrong_tdo; do
    python3 "$(dirname "$0")/svf_to_xsvf.py" "$TAP_SVF/$f.svf" "$WORK/$f.xsvf" || fail "converting $f"
    python3 "$(dirname "$0")/svf_to_xsvf.py" --split 16 "$TAP_SVF/$f.svf" "$WORK/${f}_pieces.xsvf" || fail "converting $f"
done
ours=$(xsvf_quillox "$WORK/cpld_alone_pass.xsvf"); theirs=$(xsvf_openocd "$WORK/cpld_alone_pass.xsvf")
if [ "$ours" = pass ] && [ "$theirs" = pass ]; then ok "cpld_alone_pass.xsvf: both pass"
else fail "cpld_alone_pass.xsvf: quillox $ours, OpenOCD $theirs"; fi
ours=$(xsvf_quillox "$WORK/cpld_alone_wrong_tdo.xsvf"); theirs=$(xsvf_openocd "$WORK/cpld_alone_wrong_tdo.xsvf")
case "$ours" in mismatch:*) ;; *) ours="not a mismatch: $ours";; esac
if [ "$ours" = "$theirs" ]; then ok "cpld_alone_wrong_tdo.xsvf: both $ours"
else fail "cpld_alone_wrong_tdo.xsvf: quillox $ours, OpenOCD $theirs"; fi
ours=$(xsvf_quillox "$WORK/cpld_alone_pass_pieces.xsvf")
if [ "$ours" = pass ]; then ok "XSDRTDOB/C/E pieces pass"; else fail "XSDRTDOB/C/E pieces: $ours"; fi
ours=$(xsvf_quillox "$WORK/cpld_alone_wrong_tdo_pieces.xsvf")
case "$ours" in mismatch:*) ok "XSDRTDOB/C/E pieces with a wrong TDO: $ours";;
    *) fail "XSDRTDOB/C/E pieces with a wrong TDO: $ours";; esac

# The ARM7TDMI still answers at its place after the files ran.
(cd "$WORK" && "$QUILLOX" -q -v -a "tcp:127.0.0.1:$BOARD_PORT" -b ./chain.toml DEVICE 0x3F0F0F0F >q.out 2>q.err)
if [ $? -eq 0 ]; then ok "DEVICE after the SVF files"; else fail "DEVICE after the SVF files: $(cat "$WORK/q.err")"; fi

if [ "$FAILURES" -ne 0 ]; then exit 1; fi
echo "quillox and OpenOCD agree on every file"
