"""Upstream server of the relay benchmark (one thread per connection).

Greets every connection with a 40-byte line, then serves, one command per line:
  QUIT            -> "221 Bye", close
  RTT1 ...        -> a 40-byte reply (the command is 60 bytes)
  RTT2 ...        -> the same reply in two 20-byte parts, 1 ms apart
  SINK <n>        -> reads n bytes, then "DONE"
  SRC <n>         -> sends n bytes
  ID <k>          -> the connection goes idle; the time it sees its peer close is recorded
  STATS           -> one JSON line {k: close time (CLOCK_MONOTONIC)}, and forgets them
Prints its port on stdout.
"""

import json
import select
import socket
import sys
import threading
import time

GREETING = b"220 bench.test ESMTP ready for relay\r\n".ljust(38, b" ") + b"\r\n"
REPLY = b"250 2.0.0 Ok: queued as 0123456789AB\r\n".ljust(38, b" ") + b"\r\n"
BLOCK = bytes(range(256)) * 1024  # 256 KiB
closed_at = {}
lock = threading.Lock()
watched = {}  # fd -> (socket, id) of idle connections
epoll = select.epoll()


def watch_idle():
    """One thread notices the close of every idle connection as soon as it happens."""
    while True:
        for fd, _ in epoll.poll():
            c, ident = watched[fd]
            try:
                data = c.recv(4096)
            except OSError:
                data = b""
            if not data:
                now = time.monotonic()
                with lock:
                    closed_at[ident] = now
                epoll.unregister(fd)
                del watched[fd]
                c.close()


def serve(c):
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    f = c.makefile("rb", buffering=65536)
    ident = None
    try:
        c.sendall(GREETING)
        while True:
            line = f.readline()
            if not line:
                break
            if line.startswith(b"QUIT"):
                c.sendall(b"221 Bye\r\n")
                break
            elif line.startswith(b"RTT1"):
                c.sendall(REPLY)
            elif line.startswith(b"RTT2"):
                c.sendall(REPLY[:20])
                time.sleep(0.001)
                c.sendall(REPLY[20:])
            elif line.startswith(b"SINK"):
                left = int(line.split()[1])
                while left > 0:
                    chunk = f.read1(min(left, 1 << 20))
                    if not chunk:
                        return
                    left -= len(chunk)
                c.sendall(b"DONE\r\n")
            elif line.startswith(b"SRC"):
                left = int(line.split()[1])
                view = memoryview(BLOCK)
                while left > 0:
                    n = min(left, len(BLOCK))
                    c.sendall(view[:n])
                    left -= n
            elif line.startswith(b"ID"):
                # From here the connection only waits for its close: hand it to the watcher.
                ident = line.split()[1].decode()
                watched[c.fileno()] = (c, ident)
                epoll.register(c.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
                return
            elif line.startswith(b"STATS"):
                with lock:
                    out = dict(closed_at)
                    closed_at.clear()
                c.sendall(json.dumps(out).encode() + b"\n")
    except OSError:
        pass
    finally:
        if ident is None:
            c.close()


def main():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4096)
    print(s.getsockname()[1], flush=True)
    threading.stack_size(256 * 1024)
    threading.Thread(target=watch_idle, daemon=True).start()
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


if __name__ == "__main__":
    main()
