#!/usr/bin/env python3
"""A remote_bitbang link that breaks: forwards one client's bytes to the server
and back, and closes both connections once CUT bytes have come from the client,
as a cable pulled in the middle of a transfer.

Usage: cut_link_proxy.py SERVER_PORT CUT
Prints the port it listens on (127.0.0.1) as its first line; serves one client.
"""

import select
import socket
import sys


def main():
    server_port, cut = int(sys.argv[1]), int(sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", server_port))
    forwarded = 0
    while forwarded < cut:
        readable, _, _ = select.select([client, server], [], [])
        if client in readable:
            data = client.recv(65536)
            if not data:
                break
            data = data[: cut - forwarded]
            server.sendall(data)
            forwarded += len(data)
        if server in readable:
            data = server.recv(65536)
            if not data:
                break
            client.sendall(data)
    client.close()
    server.close()


if __name__ == "__main__":
    main()
