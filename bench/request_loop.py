#!/usr/bin/env python3
"""request_loop.py port path count mode [header...]: sends `count` GET requests for `path` to
127.0.0.1:port, one after the other, and reads each whole reply. mode "keep" sends them on one
kept-alive connection, "close" opens a connection for each (Connection: close). Each further
argument is a header line ("Name: value"); a Host line among them replaces "Host: localhost".
Exits 1 on a reply that is not 200."""
import socket
import sys


def read_reply(sock, buffered):
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise SystemExit("connection closed before the reply's header")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200"):
        raise SystemExit("reply: " + head.split(b"\r\n")[0].decode(errors="replace"))
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise SystemExit("connection closed inside the body")
        rest += chunk
    return rest[length:]


def main():
    port, path, count, mode = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
    headers = sys.argv[5:]
    if not any(line.lower().startswith("host:") for line in headers):
        headers.insert(0, "Host: localhost")
    head = "".join(line + "\r\n" for line in headers)
    if mode == "keep":
        request = f"GET {path} HTTP/1.1\r\n{head}\r\n".encode()
        with socket.create_connection(("127.0.0.1", port)) as sock:
            left = b""
            for _ in range(count):
                sock.sendall(request)
                left = read_reply(sock, left)
    else:
        request = f"GET {path} HTTP/1.1\r\n{head}Connection: close\r\n\r\n".encode()
        for _ in range(count):
            with socket.create_connection(("127.0.0.1", port)) as sock:
                sock.sendall(request)
                read_reply(sock, b"")


if __name__ == "__main__":
    main()
