"""A bounded soak: many mail clients at once through the program to aiosmtpd, some leaving in
the middle of DATA, some whose upstream connection is reset, while the settings are saved and
reloaded through the options window. Every completed message must arrive byte for byte, and
the program must end with no more threads or descriptors than it had before the traffic.

COURLANE_SOAK_CLIENTS (default 600) bounds the count, COURLANE_SOAK_SECONDS (default 150) the
time in which new clients are started.
"""

import concurrent.futures
import os
import random
import shutil
import smtplib
import socket
import struct
import subprocess
import threading
import time

import pytest
from aiosmtpd.controller import Controller

from conftest import wait_port
from relay_process import fd_count, thread_count

CLIENTS = int(os.environ.get("COURLANE_SOAK_CLIENTS", "600"))
SECONDS = float(os.environ.get("COURLANE_SOAK_SECONDS", "150"))
AT_ONCE = 40
HOST = os.environ.get("COURLANE_SOAK_HOST", "")


class Upstream:
    """Records every message; resets the connection of a client that names reset@ as recipient."""

    def __init__(self):
        self.messages = []
        self.resets = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("reset@"):
            self.resets += 1
            sock = server.transport.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            server.transport.abort()  # the client sees a reset, not a reply
            return "421 reset"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope.original_content)
        return "250 OK"


ALPHABET = bytes(b"abcdefghij .\xe9"[i % 13] for i in range(256))


def message(i, rng):
    """A message of its own: an id, lines of random length, some starting with a dot, 8-bit."""
    lines = [b"From: a@client.test", b"To: b@dest.test", b"Message-ID: <%d@soak.test>" % i, b""]
    for _ in range(rng.randrange(1, 1500)):
        lines.append(rng.randbytes(rng.randrange(0, 120)).translate(ALPHABET))
    return b"\r\n".join(lines) + b"\r\n"


def send(i, body):
    with smtplib.SMTP("127.0.0.1", 25, timeout=120) as s:
        s.sendmail("a@client.test", ["b@dest.test"], body)


def drop_in_data(i, body):
    """Stops half way through DATA; every other one resets its connection."""
    with socket.create_connection(("127.0.0.1", 25), timeout=120) as s:
        f = s.makefile("rb")

        def reply():
            while True:
                line = f.readline()
                assert line, "closed before a reply"
                if line[3:4] != b"-":
                    return line

        assert reply().startswith(b"220")
        for command, code in ((b"EHLO soak\r\n", b"250"), (b"MAIL FROM:<a@client.test>\r\n", b"250"),
                              (b"RCPT TO:<b@dest.test>\r\n", b"250"), (b"DATA\r\n", b"354")):
            s.sendall(command)
            assert reply().startswith(code)
        stuffed = body.replace(b"\r\n.", b"\r\n..")  # a lone dot must not end the data
        s.sendall(stuffed[: len(stuffed) // 2])
        if i % 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def reset_upstream(i, body):
    try:
        with smtplib.SMTP("127.0.0.1", 25, timeout=120) as s:
            s.sendmail("a@client.test", ["reset@dest.test"], body)
    except (smtplib.SMTPException, OSError):
        return
    raise AssertionError("a reset upstream took the message")


def settle(pid, threads, fds, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if thread_count(pid) <= threads and fd_count(pid) <= fds:
            return True
        time.sleep(0.1)
    return False


class Presser:
    """Presses OK and Cancel of the options window in turn until stopped."""

    def __init__(self, program):
        self.program = program
        self.presses = 0
        self.stopped = threading.Event()
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)

    def press(self, button):
        proc = self.program.proc
        proc.stdin.write(button.encode() + b"\n")
        proc.stdin.flush()
        assert proc.stdout.readline() == b"done\n"
        values, _ = self.program.read_cfg()  # every save leaves a whole file
        assert values.get("Server.TX.Addr") == "127.0.0.2", values

    def _run(self):
        try:
            while not self.stopped.wait(0.05):
                self.press("ok" if self.presses % 2 == 0 else "cancel")
                self.presses += 1
        except Exception as e:  # reported by the test
            self.error = e


@pytest.mark.skipif(not HOST, reason="COURLANE_SOAK_HOST (path of soak_host) not set")
def test_soak(program, tmp_path):
    upstream = Upstream()
    controller = Controller(upstream, hostname="127.0.0.2", port=25)
    controller.start()
    try:
        shutil.copy2(HOST, program.exe)
        program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                           "Server.TX.Addr=127.0.0.2", "Server.TX.Port=25"])
        errors = open(tmp_path / "stderr", "w+b")  # a pipe nobody reads could fill up
        program.proc = subprocess.Popen([program.exe], env=program.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=errors)
        assert wait_port("127.0.0.1", 25, timeout=60)
        pid = program.proc.pid
        rng = random.Random(8)
        presser = Presser(program)
        send(-1, message(-1, rng))  # warm up every path once before counting
        presser.press("ok")
        presser.press("cancel")
        time.sleep(0.5)
        threads, fds = thread_count(pid), fd_count(pid)

        sent = {}
        kinds = {0: drop_in_data, 1: reset_upstream}
        presser.thread.start()
        deadline = time.monotonic() + SECONDS
        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            futures = {}
            for i in range(CLIENTS):
                if time.monotonic() > deadline:
                    break
                body = message(i, rng)
                kind = kinds.get(i % 8, send)
                if kind is send:
                    sent[i] = body
                futures[pool.submit(kind, i, body)] = i
            for f in concurrent.futures.as_completed(futures):
                f.result()  # a normal client must complete; the others end as planned
        presser.stopped.set()
        presser.thread.join(60)
        assert presser.error is None, presser.error
        assert presser.presses >= 4

        arrived = upstream.messages[1:]  # after the warm-up message
        assert sorted(arrived) == sorted(sent.values())
        assert upstream.resets == sum(1 for i in range(len(futures)) if i % 8 == 1)
        assert settle(pid, threads, fds), (thread_count(pid), fd_count(pid), threads, fds)
        program.proc.stdin.close()
        program.proc.terminate()
        code = program.proc.wait(60)
        errors.seek(0)
        assert code == 0, errors.read().decode(errors="replace")
    finally:
        controller.stop()
