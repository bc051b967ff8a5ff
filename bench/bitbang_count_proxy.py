#!/usr/bin/env python3
"""Counting proxy for the remote_bitbang protocol.

Sits between a remote_bitbang client (quillox, OpenOCD) and a server
(quillox-sim) and counts what a real Wiggler would pay for: TCK cycles (rising
edges of TCK in the '0'-'7' pin writes), TDO reads ('R') and round trips (times
the client had to wait: it had sent reads and sent nothing more until every one
of them was answered).

Usage: bitbang_count_proxy.py SERVER_PORT [COUNTS_FILE]
Prints the port it listens on (127.0.0.1) as its first line. Serves one client
at a time, each on its own connection to the server, and after each client
hangs up appends one line to COUNTS_FILE (standard output without one):
    tck N tdo_reads N round_trips N pin_writes N
"""

import selectors
import socket
import sys

# The TCK bit of a pin write is bit 2 of the digit: '0'-'3' low, '4'-'7' high.
# Everything that is not a pin write is dropped before the edges are counted.
_TCK_LEVELS = bytes.maketrans(b"01234567", b"00001111")
_NOT_PIN_WRITES = bytes(c for c in range(256) if not (ord("0") <= c <= ord("7")))


class Counts:
    def __init__(self):
        self.tck = 0
        self.tdo_reads = 0
        self.round_trips = 0
        self.pin_writes = 0
        self.tck_level = b"0"
        self.unanswered = 0  # reads sent whose answers have not come back yet
        self.waiting = False  # the client's last bytes left reads unanswered

    def from_client(self, data):
        levels = data.translate(_TCK_LEVELS, _NOT_PIN_WRITES)
        self.pin_writes += len(levels)
        if levels:
            # "01" cannot overlap itself, so count() finds every rising edge.
            self.tck += (self.tck_level + levels).count(b"01")
            self.tck_level = levels[-1:]
        reads = data.count(b"R")
        self.tdo_reads += reads
        self.unanswered += reads
        # The client sent again: if all its reads had been answered while it
        # was quiet, it was waiting for them.
        self.waiting = self.unanswered > 0

    def from_server(self, data):
        self.unanswered -= len(data)
        if self.unanswered <= 0 and self.waiting:
            self.round_trips += 1
            self.waiting = False
        self.unanswered = max(self.unanswered, 0)

    def line(self):
        return (f"tck {self.tck} tdo_reads {self.tdo_reads} round_trips {self.round_trips} "
                f"pin_writes {self.pin_writes}\n")


def serve_one(client, server_port, report):
    server = socket.create_connection(("127.0.0.1", server_port))
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    counts = Counts()
    selector = selectors.DefaultSelector()
    selector.register(client, selectors.EVENT_READ, server)
    selector.register(server, selectors.EVENT_READ, client)
    open_ends = 2
    while open_ends == 2:
        for key, _ in selector.select():
            source, sink = key.fileobj, key.data
            try:
                data = source.recv(1 << 16)
            except ConnectionError:
                data = b""
            if not data:
                open_ends -= 1
                break
            if source is client:
                counts.from_client(data)
            else:
                counts.from_server(data)
            try:
                sink.sendall(data)
            except ConnectionError:
                open_ends -= 1
                break
    selector.close()
    client.close()
    server.close()
    report(counts.line())


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    server_port = int(sys.argv[1])
    counts_file = sys.argv[2] if len(sys.argv) > 2 else None

    def report(line):
        if counts_file is None:
            sys.stdout.write(line)
            sys.stdout.flush()
        else:
            with open(counts_file, "a", encoding="ascii") as f:
                f.write(line)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        serve_one(client, server_port, report)


if __name__ == "__main__":
    main()
