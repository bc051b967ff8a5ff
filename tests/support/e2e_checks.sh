# Sourced by end-to-end scripts that check a series of command lines against the simulated
# board (after support/board.sh).
#
# Makes a scratch folder $WORK and goes into it; on exit the script's GDB server
# ($SERVER_PID), cut-link proxy ($PROXY_PID) and board ($SIM_PID), when set, are stopped
# and the folder is removed.
# pass WHAT / fail WHAT
#   Say a check's outcome; fail counts it in $FAILURES.
# expect WHAT FILE REGEX
#   The file must hold a line matching the extended regex; shows the file otherwise.
# status_is WHAT STATUS
#   $STATUS (the last command's, set by the script) must be STATUS; shows err.txt otherwise.
# program_through_cut_link BYTES QUILLOX-ARGS...
#   Runs "$QUILLOX" -q with the arguments through "$CUT_PROXY", a link that closes after
#   BYTES bytes from quillox, to the board on $BOARD_PORT; its messages in err.txt, its
#   status in $STATUS.
# end_checks
#   Ends the script: status 1 when a check failed, else PASS and status 0.

WORK=$(mktemp -d)
SIM_PID=
PROXY_PID=
SERVER_PID=
e2e_cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
    [ -n "$PROXY_PID" ] && kill "$PROXY_PID" 2>/dev/null
    [ -n "$SIM_PID" ] && stop_board "$SIM_PID"
    rm -rf "$WORK"
}
trap e2e_cleanup EXIT
cd "$WORK" || exit 1

FAILURES=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }
expect() {
    if grep -Eq -- "$3" "$2"; then pass "$1"; else fail "$1 (no match for '$3' in $(basename "$2")):"; cat "$2"; fi
}
status_is() {
    if [ "$STATUS" -eq "$2" ]; then pass "$1"; else fail "$1 (status $STATUS, not $2):"; cat err.txt; fi
}
program_through_cut_link() {
    local cut=$1
    shift
    python3 "$CUT_PROXY" "$BOARD_PORT" "$cut" >proxy.out 2>/dev/null &
    PROXY_PID=$!
    local proxy_port=
    for _ in $(seq 100); do
        proxy_port=$(head -n1 proxy.out 2>/dev/null)
        [ -n "$proxy_port" ] && break
        sleep 0.05
    done
    timeout 300 "$QUILLOX" -q -a "tcp:127.0.0.1:$proxy_port" "$@" >/dev/null 2>err.txt
    STATUS=$?
    kill "$PROXY_PID" 2>/dev/null  # still waiting when quillox never reached it
    wait "$PROXY_PID" 2>/dev/null
    PROXY_PID=
}
end_checks() {
    if [ "$FAILURES" -ne 0 ]; then exit 1; fi
    echo "PASS"
    exit 0
}
