# Sourced by end-to-end scripts that check a series of command lines against the simulated
# board (after support/board.sh).
#
# Makes a scratch folder $WORK and goes into it; on exit the script's cut-link proxy
# ($PROXY_PID) and board ($SIM_PID), when set, are stopped and the folder is removed.
# pass WHAT / fail WHAT
#   Say a check's outcome; fail counts it in $FAILURES.
# expect WHAT FILE REGEX
#   The file must hold a line matching the extended regex; shows the file otherwise.
# status_is WHAT STATUS
#   $STATUS (the last command's, set by the script) must be STATUS; shows err.txt otherwise.
# end_checks
#   Ends the script: status 1 when a check failed, else PASS and status 0.

WORK=$(mktemp -d)
SIM_PID=
PROXY_PID=
e2e_cleanup() {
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
end_checks() {
    if [ "$FAILURES" -ne 0 ]; then exit 1; fi
    echo "PASS"
    exit 0
}
