#!/usr/bin/env python3
"""Runs a program beside a stand-in DNS server of its own, on loopback.

    dns_stand_in.py --dir DIR [--ptr ADDRESS NAME DELAY_MS]... -- PROGRAM [ARGS...]

The program runs in new mount and network namespaces (made by unshare, so only root can do it):
there the loopback interface is up, /etc/resolv.conf names one DNS server, 127.0.0.1:53, which
this script answers, /etc/nsswitch.conf looks host names up in /etc/hosts and then in DNS, and
/etc/hosts names only localhost and this machine. Other programs of the machine see none of it.

The stand-in answers the reverse query of each ADDRESS with NAME after DELAY_MS milliseconds and
every other query with "no such name" at once. It appends each question to DIR/queries.txt as
"<type number> <name>". The files it mounts are written to DIR.

The program takes this script's place (same process id, its exit status is the program's); the
DNS server is a child process that dies with it. Exit status 125 means the namespaces could not
be made.
"""

import ctypes
import fcntl
import os
import signal
import socket
import struct
import sys
import threading
import time

MS_BIND = 4096
PR_SET_PDEATHSIG = 1
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
TYPE_PTR = 12
RCODE_NXDOMAIN = 3

libc = ctypes.CDLL(None, use_errno=True)


def fail(message):
    sys.stderr.write("dns_stand_in: %s\n" % message)
    sys.exit(125)


def parse_arguments(argv):
    if "--" not in argv:
        fail("no program given")
    split = argv.index("--")
    options, program = argv[:split], argv[split + 1:]
    directory = None
    answers = {}
    i = 0
    while i < len(options):
        if options[i] == "--dir" and i + 1 < len(options):
            directory = options[i + 1]
            i += 2
        elif options[i] == "--ptr" and i + 3 < len(options):
            address, name, delay = options[i + 1:i + 4]
            reverse = ".".join(reversed(address.split("."))) + ".in-addr.arpa"
            answers[reverse] = (name, int(delay) / 1000.0)
            i += 4
        else:
            fail("unknown option %s" % options[i])
    if directory is None or not program:
        fail("--dir and a program are needed")
    return directory, answers, program


def bring_loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))


def mount(source, target, kind, flags):
    if libc.mount(source.encode(), target.encode(), kind.encode() if kind else None, flags,
                  None) != 0:
        fail("mount %s on %s: %s" % (source, target, os.strerror(ctypes.get_errno())))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def set_up_files(directory):
    resolv = os.path.join(directory, "resolv.conf")
    write(resolv, "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n")
    nsswitch = os.path.join(directory, "nsswitch.conf")
    lines = []
    if os.path.exists("/etc/nsswitch.conf"):
        with open("/etc/nsswitch.conf") as f:
            lines = [line for line in f if not line.lstrip().startswith("hosts:")]
    write(nsswitch, "".join(lines) + "hosts: files dns\n")
    hosts = os.path.join(directory, "hosts")
    write(hosts, "127.0.0.1 localhost\n127.0.0.1 %s\n::1 localhost\n" % socket.gethostname())
    for name, path in (("resolv.conf", resolv), ("nsswitch.conf", nsswitch), ("hosts", hosts)):
        target = "/etc/" + name
        if not os.path.exists(target):
            fail("no %s to cover" % target)
        mount(path, target, None, MS_BIND)
    # A name service cache daemon of the machine would answer from outside the namespace.
    if os.path.isdir("/run/nscd"):
        mount("tmpfs", "/run/nscd", "tmpfs", 0)


def read_question(message):
    """The question's name, type and the end of the question section, or None."""
    labels = []
    at = 12
    while at < len(message):
        length = message[at]
        at += 1
        if length == 0:
            if at + 4 > len(message):
                return None
            kind = struct.unpack("!H", message[at:at + 2])[0]
            return ".".join(labels), kind, at + 4
        if length > 63 or at + length > len(message):
            return None
        labels.append(message[at:at + length].decode("ascii", "replace"))
        at += length
    return None


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode("ascii")
    return out + b"\0"


def answer(message, answers):
    question = read_question(message)
    if len(message) < 12 or question is None:
        return None, 0
    name, kind, end = question
    query_id, flags = struct.unpack("!HH", message[:4])
    reply_flags = 0x8000 | (flags & 0x7900) | 0x0400 | 0x0080  # QR, opcode and RD, AA, RA
    found = answers.get(name.lower()) if kind == TYPE_PTR else None
    if found is None:
        head = struct.pack("!HHHHHH", query_id, reply_flags | RCODE_NXDOMAIN, 1, 0, 0, 0)
        return head + message[12:end], 0
    target, delay = found
    data = encode_name(target)
    record = struct.pack("!HHHIH", 0xC00C, TYPE_PTR, 1, 60, len(data)) + data
    head = struct.pack("!HHHHHH", query_id, reply_flags, 1, 1, 0, 0)
    return head + message[12:end] + record, delay


def serve(server, directory, answers):
    log_lock = threading.Lock()
    log_path = os.path.join(directory, "queries.txt")

    def reply(message, client):
        question = read_question(message)
        if question is not None:
            with log_lock, open(log_path, "a") as log:
                log.write("%d %s\n" % (question[1], question[0]))
        response, delay = answer(message, answers)
        if response is not None:
            time.sleep(delay)
            server.sendto(response, client)

    while True:
        message, client = server.recvfrom(4096)
        threading.Thread(target=reply, args=(message, client), daemon=True).start()


def main():
    argv = sys.argv[1:]
    if not argv or argv[0] != "--inside":
        command = ["unshare", "--mount", "--net", "--", sys.executable,
                   os.path.abspath(__file__), "--inside"] + argv
        try:
            os.execvp(command[0], command)
        except OSError as error:
            fail("unshare: %s" % error)
    directory, answers, program = parse_arguments(argv[1:])
    bring_loopback_up()
    set_up_files(directory)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    parent = os.getpid()
    if os.fork() == 0:
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(0)
        os.closerange(0, 3)
        try:
            serve(server, directory, answers)
        finally:
            os._exit(0)
    server.close()
    try:
        os.execv(program[0], program)
    except OSError as error:
        fail("%s: %s" % (program[0], error))


if __name__ == "__main__":
    main()
