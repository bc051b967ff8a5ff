#!/usr/bin/env python3
"""quillox GDB on quillox-sim running the count program, driven by raw packets:
after a detach the program runs on at once (the board's log says so within
100 ms) over tcp: and unix: adapters; an interrupt byte sent along with the
continue stops the program; a second GDB server inside the first is refused;
a board link that dies ends the client's session with an error reply, and the
server serves the board when it is back, or ends with status 3 when it is not;
SIGINT ends the server within 200 ms whether it waits for a client, serves a
stopped core or a running one. As root, with a second user made for it: only
the owner's clients are served on TCP and on a Unix socket (mode 0600), unsafe
socket places are refused, and ANY-LOCAL serves every user but lets `monitor`
touch no host file; not root, those checks are skipped with the reason.

Usage: gdb_server_reliability_e2e.py QUILLOX QUILLOX_SIM PROGRAMS_DIR
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

QUILLOX, SIM, PROGRAMS = sys.argv[1:4]
WORK = tempfile.mkdtemp(prefix="quillox-gdb-rel-")
failures = []


def fail(what):
    print("FAIL: " + what)
    failures.append(what)


def frame(payload):
    return b"$" + payload + b"#%02x" % (sum(payload) % 256)


class Board:
    """quillox-sim with the count program, its log read line by line with the time each came."""

    def __init__(self, unix):
        self.lines = []
        self.lock = threading.Lock()
        image = os.path.join(PROGRAMS, "count_arm.elf")
        if unix:
            self.path = os.path.join(WORK, "board.sock")
            if os.path.exists(self.path):  # an earlier board's socket: wait for this board's own
                os.unlink(self.path)
            where = ["--unix", self.path]
        else:
            where = ["--port", "0"]
        self.process = subprocess.Popen([SIM, *where, "--image", image, "-v"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        if unix:
            deadline = time.monotonic() + 30
            while not os.path.exists(self.path) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.adapter = "unix:" + self.path
        else:
            self.adapter = "tcp:127.0.0.1:" + self.process.stdout.readline().decode().strip()
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_log(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append((time.monotonic(), line.decode(errors="replace")))

    def first_after(self, since, pattern, wait_s):
        """The time of the first log line matching pattern that came after `since`."""
        deadline = time.monotonic() + wait_s
        while time.monotonic() < deadline:
            with self.lock:
                for when, line in self.lines:
                    if when >= since and re.search(pattern, line):
                        return when
            time.sleep(0.005)
        return None

    def stop(self):
        self.process.kill()
        self.process.wait()


class Server:
    """quillox -a ADAPTER GDB 0; its port from its first line."""

    def __init__(self, adapter, cwd=WORK, words=("0",)):
        self.errors = os.path.join(WORK, "server.err")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen([QUILLOX, "-a", adapter, "GDB", *words], stdout=subprocess.DEVNULL,
                                            stderr=errors, cwd=cwd)
        self.port = None
        deadline = time.monotonic() + 30
        while self.port is None and time.monotonic() < deadline:
            with open(self.errors, "rb") as errors:
                found = re.search(rb"Listening for GDB on (?:port (\d+)|unix:)", errors.read())
            if found:
                self.port = int(found.group(1)) if found.group(1) else 0
            else:
                time.sleep(0.05)
        if self.port is None:
            raise RuntimeError("quillox does not listen: " + open(self.errors).read())

    def connect(self):
        return Client(socket.create_connection(("127.0.0.1", self.port), timeout=30))

    def stop_time(self):
        """Seconds from SIGINT to the end of the process, and its status."""
        start = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return 10.0, None
        return time.monotonic() - start, status


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        """The next packet's payload (acks and console output skipped)."""
        while True:
            found = re.search(rb"\$([^#]*)#[0-9a-fA-F]{2}", self.buffer)
            if found:
                self.buffer = self.buffer[found.end():]
                payload = found.group(1)
                if payload.startswith(b"O") and payload != b"OK":
                    continue
                return payload
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError("the server closed the connection")
            self.buffer += data

    def exchange(self, payload):
        self.send(frame(payload))
        return self.reply()

    def close(self):
        self.sock.close()


def detach_runs_on(unix):
    kind = "unix:" if unix else "tcp:"
    board = Board(unix)
    server = Server(board.adapter)
    try:
        client = server.connect()
        client.exchange(b"?")
        since = time.monotonic()
        answer = client.exchange(b"D")
        if answer != b"OK":
            fail(kind + " detach answered " + repr(answer))
        ran = board.first_after(since, r"debug state left", 2.0)
        if ran is None:
            fail(kind + " the program does not run on after a detach")
        elif ran - since > 0.1:
            fail("%s the program runs on %.0f ms after the detach (100 ms at most)" % (kind, (ran - since) * 1000))
        else:
            print("ok: %s the program runs on %.1f ms after the detach" % (kind, (ran - since) * 1000))
        client.close()
    finally:
        server.stop_time()
        board.stop()


def interrupt_with_continue():
    board = Board(False)
    server = Server(board.adapter)
    try:
        client = server.connect()
        client.exchange(b"?")
        client.send(frame(b"c") + b"\x03")
        client.sock.settimeout(5)
        try:
            stop = client.reply()
        except (socket.timeout, RuntimeError) as error:
            stop = repr(error).encode()
        if not re.match(rb"[ST]02", stop):
            fail("an interrupt sent with the continue gives no stop reply (got %r)" % stop)
        else:
            print("ok: an interrupt sent with the continue stops the program")
        client.exchange(b"D")
        client.close()
    finally:
        server.stop_time()
        board.stop()


def second_server_refused():
    board = Board(False)
    with open(os.path.join(WORK, "inner.qlx"), "w") as batch:
        batch.write("GDB 0\n")
    server = Server(board.adapter)
    try:
        client = server.connect()
        client.send(frame(b"qRcmd," + b"BATCH inner.qlx".hex().encode()))
        output = b""
        while True:
            found = re.search(rb"\$([^#]*)#[0-9a-fA-F]{2}", client.buffer)
            if not found:
                client.buffer += client.sock.recv(65536)
                continue
            client.buffer = client.buffer[found.end():]
            payload = found.group(1)
            if payload.startswith(b"O") and payload != b"OK":
                output += bytes.fromhex(payload[1:].decode())
                continue
            break
        if b"GDB is already serving" not in output:
            fail("a GDB command in a batch file run by monitor is not refused (said %r)" % output)
        else:
            print("ok: a second GDB server is refused")
        listening = open(server.errors).read().count("Listening for GDB")
        if listening != 1:
            fail("%d listeners opened" % listening)
        client.exchange(b"D")
        client.close()
    finally:
        server.stop_time()
        board.stop()


def sigint_ends_the_server():
    board = Board(False)
    try:
        for state in ("waiting for a client", "serving a stopped core", "serving a running core"):
            server = Server(board.adapter)
            client = None
            if state != "waiting for a client":
                client = server.connect()
                client.exchange(b"?")
                if state == "serving a running core":
                    client.send(frame(b"c"))
                    time.sleep(0.3)
            time.sleep(0.2)
            took, status = server.stop_time()
            if client is not None:
                client.close()
            if status != 0 or took > 0.2:
                fail("SIGINT %s: status %s after %.0f ms (0 within 200 ms)" % (state, status, took * 1000))
            else:
                print("ok: SIGINT %s ends the server in %.0f ms" % (state, took * 1000))
    finally:
        board.stop()


OTHER_USER = "quillox-gdb-other"


def as_other_user(action):
    """Runs action() in a child process of another user; its result (a short text) comes back."""
    import pwd
    other = pwd.getpwnam(OTHER_USER)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            os.setgroups([])
            os.setgid(other.pw_gid)
            os.setuid(other.pw_uid)
            result = action()
        except Exception as error:
            result = "error: %r" % error
        os.write(write_end, result.encode())
        os._exit(0)
    os.close(write_end)
    chunks = []
    while True:
        chunk = os.read(read_end, 4096)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    os.waitpid(pid, 0)
    return b"".join(chunks).decode()


def tcp_client_result(port, payload):
    """What a client gets for one packet: the reply, or how the server ended it."""
    def action():
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        client = Client(sock)
        try:
            return "reply " + client.exchange(payload).decode(errors="replace")
        except (RuntimeError, ConnectionResetError):
            return "closed"
    return action


def access_checks():
    if os.geteuid() != 0:
        print("SKIP: access checks: not root, so no second user can be made to connect as")
        return
    if subprocess.run(["id", OTHER_USER], capture_output=True).returncode != 0:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", OTHER_USER],
                       check=True)
    board = Board(False)
    try:
        # The owner's server: another user's client is closed unanswered and named in the log.
        server = Server(board.adapter)
        got = as_other_user(tcp_client_result(server.port, b"m40000000,4"))
        if got != "closed":
            fail("another user's TCP client is served (%s)" % got)
        owner = server.connect()
        if not re.match(rb"^[0-9a-f]{8}$", owner.exchange(b"m40000000,4")):
            fail("the owner's TCP client is not served")
        owner.exchange(b"D")
        owner.close()
        server.stop_time()
        if "refused" not in open(server.errors).read():
            fail("a refused client leaves no line in the server's log")
        else:
            print("ok: another user's TCP client is refused, the owner's served")

        # A Unix socket: mode 0600, another user cannot reach it.
        path = os.path.join(WORK, "gdb.sock")
        server = Server(board.adapter, words=["unix:" + path])
        mode = os.stat(path).st_mode & 0o777
        if mode != 0o600:
            fail("the Unix socket has mode %o" % mode)
        os.chmod(WORK, 0o755)  # the directory alone would keep the other user out
        def unix_action():
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(path)
            except PermissionError:
                return "no access"
            client = Client(sock)
            try:
                return "reply " + client.exchange(b"?").decode()
            except (RuntimeError, ConnectionResetError):
                return "closed"
        got = as_other_user(unix_action)
        os.chmod(WORK, 0o700)
        if got not in ("no access", "closed"):
            fail("another user's client on the Unix socket is served (%s)" % got)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(path)
        owner = Client(sock)
        owner.exchange(b"?")  # answered (a closed connection raises): the owner is served
        owner.exchange(b"D")
        owner.close()
        server.stop_time()
        if os.path.exists(path):
            fail("the Unix socket is left behind")
        print("ok: the Unix socket is the owner's alone (mode %o)" % mode)

        # A socket in a directory others may write, or over a file that is no socket, is refused.
        precious = os.path.join(WORK, "precious.txt")
        with open(precious, "w") as f:
            f.write("keep")
        for where, what in (("unix:/tmp/quillox-gdb-%d.sock" % os.getpid(), "directory"),
                            ("unix:" + precious, "not a socket")):
            result = subprocess.run([QUILLOX, "-a", board.adapter, "GDB", where], capture_output=True, timeout=30)
            if result.returncode == 0 or what.encode() not in result.stderr:
                fail("GDB %s: status %d, %r" % (where, result.returncode, result.stderr))
        if open(precious).read() != "keep":
            fail("a file in the socket's place was changed")
        print("ok: unsafe socket places are refused")

        # Open to every local user: the other user is served, but monitor touches no host file.
        server = Server(board.adapter, words=["0", "ANY-LOCAL"])
        got = as_other_user(tcp_client_result(server.port, b"m40000000,4"))
        if not got.startswith("reply "):
            fail("ANY-LOCAL: another user's client is not served (%s)" % got)
        target = os.path.join(WORK, "written-by-monitor.bin")
        got = as_other_user(tcp_client_result(server.port, b"qRcmd," +
                                              ("LOAD 0x40000000 4 %s" % target).encode().hex().encode()))
        if not got.startswith("reply E") or os.path.exists(target):
            fail("ANY-LOCAL: monitor LOAD into a host file is not refused (%s)" % got)
        server.stop_time()
        print("ok: ANY-LOCAL serves every user, and monitor refuses host files")
    finally:
        board.stop()


def dead_link_reopened_or_ended():
    """The board's server dies under a client: that client gets an error reply.
    A board back at the same place serves the next client; none: status 3."""
    board = Board(True)
    server = Server(board.adapter)
    try:
        client = server.connect()
        client.exchange(b"?")
        board.stop()
        board = Board(True)  # the same socket path, a fresh board
        client.sock.settimeout(30)
        answer = client.exchange(b"m40000000,4")
        if not answer.startswith(b"E"):
            fail("a read over a dead link answered %r" % answer)
        client.close()
        again = server.connect()
        answer = again.exchange(b"m40000000,4")
        if not re.fullmatch(rb"[0-9a-f]{8}", answer):
            fail("after the board came back the next client reads %r" % answer)
        else:
            print("ok: a dead link ends the client's session, and the board back is served to the next")
        board.stop()
        answer = again.exchange(b"m40000000,4")
        again.close()
        try:
            status = server.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        errors = open(server.errors).read()
        if status != 3 or "cannot be opened again" not in errors:
            fail("a board gone for good ends the server with %r (3 wanted): %s" % (status, errors))
        else:
            print("ok: a board gone for good ends the server with status 3")
    finally:
        if server.process.poll() is None:
            server.stop_time()
        board.stop()


for check in (lambda: detach_runs_on(False), lambda: detach_runs_on(True), interrupt_with_continue,
              second_server_refused, sigint_ends_the_server, dead_link_reopened_or_ended, access_checks):
    try:
        check()
    except Exception as error:  # a check that cannot go on is a failure, and the others still run
        fail("%s: %r" % (getattr(check, "__name__", "check"), error))

subprocess.run(["rm", "-rf", WORK])
if failures:
    sys.exit(1)
print("all GDB server reliability checks passed")
