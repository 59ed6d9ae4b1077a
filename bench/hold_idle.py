#!/usr/bin/env python3
"""Opens COUNT keep-alive connections to 127.0.0.1:PORT, sends one GET for PATH on each, reads
the whole reply and then holds the connection idle.

Prints "ready HELD FAILED" once every connection has its reply or gave up (at most 256 are being
set up at a time, so a listen queue never overflows), then for each line read from standard input
prints "open N": how many connections the server still holds (a closed one reads as end of file).
Ends, closing them all, at the end of standard input. Used by bench/run_bench.sh to measure a
server's resident memory with 10,000 idle connections.
"""
import resource
import selectors
import socket
import sys
import time

IN_FLIGHT = 256
SETUP_SECONDS = 60


def raise_file_limit(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 64
    if soft < want:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (max(want, hard), max(want, hard)))
        except (ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def reply_complete(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return len(body) >= int(value)
    return False


def open_connections(port, count, path):
    request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n").encode()
    selector = selectors.DefaultSelector()
    held, failed, started = [], 0, 0
    pending = {}
    deadline = time.monotonic() + SETUP_SECONDS
    while (started < count or pending) and time.monotonic() < deadline:
        while started < count and len(pending) < IN_FLIGHT:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            pending[s] = [b"", False]
            selector.register(s, selectors.EVENT_WRITE)
            started += 1
        for key, events in selector.select(timeout=1):
            s = key.fileobj
            state = pending[s]
            try:
                if events & selectors.EVENT_WRITE and not state[1]:
                    s.send(request)
                    state[1] = True
                    selector.modify(s, selectors.EVENT_READ)
                    continue
                chunk = s.recv(65536)
            except OSError:
                chunk = b""
            if chunk:
                state[0] += chunk
                if not reply_complete(state[0]):
                    continue
                held.append(s)
            else:
                failed += 1
                s.close()
            selector.unregister(s)
            del pending[s]
    failed += len(pending) + (count - started)
    for s in pending:
        s.close()
    selector.close()
    return held, failed


def still_open(held):
    selector = selectors.DefaultSelector()
    for s in held:
        selector.register(s, selectors.EVENT_READ)
    closed = 0
    for key, _ in selector.select(timeout=0):
        try:
            if key.fileobj.recv(1, socket.MSG_PEEK) == b"":
                closed += 1
        except OSError:
            closed += 1
    selector.close()
    return len(held) - closed


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    raise_file_limit(count)
    held, failed = open_connections(port, count, path)
    print(f"ready {len(held)} {failed}", flush=True)
    for _ in sys.stdin:
        print(f"open {still_open(held)}", flush=True)
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
