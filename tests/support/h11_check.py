"""Reads replies as a strict HTTP/1.1 client (h11) would.

Input: one reply per line, "METHOD CLOSED HEX": the request's method, 1 when the server closed the
connection after the reply (its end may then be the close), and the reply's bytes in hexadecimal.
Output: one line per reply, "STATUS INTERIM BODY_LENGTH" (INTERIM: the informational statuses
before it, joined by "+", or "-"), or "error TEXT" when the bytes are no valid reply or more bytes
follow it. Exit status 0 when every reply was valid.
"""
import sys

import h11


def check(method, closed, raw):
    connection = h11.Connection(our_role=h11.CLIENT)
    connection.send(h11.Request(method=method, target="/", headers=[("Host", "check")]))
    connection.send(h11.EndOfMessage())
    connection.receive_data(raw)
    if closed:
        connection.receive_data(b"")
    interim = []
    status = None
    body = 0
    while True:
        event = connection.next_event()
        if event is h11.NEED_DATA:
            return "error the reply is incomplete"
        if isinstance(event, h11.InformationalResponse):
            interim.append(str(event.status_code))
        elif isinstance(event, h11.Response):
            status = event.status_code
        elif isinstance(event, h11.Data):
            body += len(event.data)
        elif isinstance(event, h11.EndOfMessage):
            break
        elif isinstance(event, h11.ConnectionClosed):
            return "error the connection closed before the reply"
    left, _ = connection.trailing_data
    if left:
        return "error %d bytes follow the reply: %r" % (len(left), bytes(left[:40]))
    return "%d %s %d" % (status, "+".join(interim) or "-", body)


def main():
    failed = False
    with open(sys.argv[1]) as source:
        for line in source:
            fields = line.split()
            method, closed = fields[0], fields[1]
            hex_bytes = fields[2] if len(fields) > 2 else ""
            try:
                result = check(method, closed == "1", bytes.fromhex(hex_bytes))
            except h11.RemoteProtocolError as error:
                result = "error " + str(error).replace("\n", " ")
            failed = failed or result.startswith("error")
            print(result)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
