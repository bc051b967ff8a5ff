# Sourced by the end-to-end scripts that run the simulated board "$SIM".
#
# start_board LIMIT OUT ERR [quillox-sim options...]
#   Starts the board on a port of its choosing, for LIMIT seconds at most, its standard
#   output in OUT and its log in ERR. Sets BOARD_PID and BOARD_PORT; stops the board and
#   ends the script with a FAIL line and the board's errors when no port is announced
#   within 30 s or the board ends first.
# stop_board PID
#   Signals that board and waits for it to end.
# start_gdb_server ERR [quillox options...]
#   Starts "$QUILLOX" with the options serving GDB on a port of its choosing, its messages
#   in ERR. Sets SERVER_PID and GDB_PORT; ends the script with a FAIL line and the
#   messages when no port is announced within 30 s.
# openocd_on_board LIMIT PORT [commands...]
#   Runs OpenOCD for LIMIT seconds at most against the board on PORT, as an ARM7TDMI target
#   "chip.cpu" (IR length 4, the board's IDCODE), with the given commands, then shutdown.
#
# A board left running a program uses a whole CPU, so scripts stop each one once they are
# done with it. --foreground: timeout passes a signal to the board alone. Otherwise it
# follows it with a SIGCONT to the process group, which can cancel the stop that the
# sanitizers' leak check sets on the board as it exits, and the board then hangs. -k: a
# board that has not ended 10 s after its signal is killed, so no hang holds the script.

start_board() {
    local limit=$1 out=$2 err=$3
    shift 3
    : >"$out"
    timeout --foreground -k 10 "$limit" "$SIM" --port 0 "$@" >"$out" 2>"$err" &
    BOARD_PID=$!
    BOARD_PORT=
    for _ in $(seq 300); do
        BOARD_PORT=$(head -n1 "$out" 2>/dev/null)
        case "$BOARD_PORT" in ''|*[!0-9]*) ;; *) return 0;; esac
        kill -0 "$BOARD_PID" 2>/dev/null || break  # it ended without one
        sleep 0.1
    done
    echo "FAIL: the board announced no port"
    cat "$err"
    stop_board "$BOARD_PID"
    exit 1
}

stop_board() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

start_gdb_server() {
    local err=$1
    shift
    "$QUILLOX" "$@" GDB 0 2>"$err" >/dev/null &
    SERVER_PID=$!
    GDB_PORT=
    for _ in $(seq 300); do
        GDB_PORT=$(sed -n 's/^Listening for GDB on port \([0-9]*\)$/\1/p' "$err")
        [ -n "$GDB_PORT" ] && return 0
        sleep 0.1
    done
    echo "FAIL: quillox does not listen"
    cat "$err"
    exit 1
}

openocd_on_board() {
    local limit=$1 port=$2
    shift 2
    local commands=()
    for c in "$@"; do commands+=(-c "$c"); done
    timeout "$limit" openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $port" -c 'transport select jtag' \
        -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
        -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' "${commands[@]}" -c shutdown
}
