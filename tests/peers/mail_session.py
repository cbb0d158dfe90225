"""One mail and the raw SMTP session that sends it, for byte-for-byte checks of a relay.

    pipelined_session(("127.0.0.1", port))  # every byte the server answered PIPELINED
    reply_codes(data)                        # the final reply codes in those bytes
"""

import socket

MESSAGE = (b"From: a@client.test\r\nTo: b@dest.test\r\nSubject: through courlane\r\n\r\n"
           b"Line one\r\n\xe9t\xe9 8-bit\r\n.starts with a dot\r\nlast line\r\n")

# A whole session at once: the message with its dots stuffed, then QUIT.
PIPELINED = (b"EHLO client.test\r\nMAIL FROM:<a@client.test>\r\nRCPT TO:<b@dest.test>\r\n"
             b"DATA\r\n" + MESSAGE.replace(b"\r\n.", b"\r\n..") + b".\r\nQUIT\r\n")


def read_to_end(s):
    """Everything the peer sends until it ends its stream."""
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            return data
        data += chunk


def pipelined_session(address, timeout=20):
    """Sends PIPELINED at once, ends its stream, and reads to the end: the raw replies."""
    with socket.create_connection(address, timeout=timeout) as s:
        s.sendall(PIPELINED)
        s.shutdown(socket.SHUT_WR)
        return read_to_end(s)


def reply_codes(data):
    """The code of each final reply line in data."""
    return [line[:3] for line in data.split(b"\r\n") if line[3:4] == b" "]
