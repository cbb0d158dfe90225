"""The connection log on Windows: a refused mail's line lands in the user's
%LOCALAPPDATA%\\Courlane\\courlane.log, the same line the program writes to a standard error
it was given."""

import os
import re
import shutil
import socket
import time

import pytest

from conftest import free_port, wait_port
from mail_session import read_to_end


@pytest.fixture
def log_folder(wine):
    """The prefix's %LOCALAPPDATA%\\Courlane as a Linux path, empty for the test and given back
    as it was after it."""
    code, out = wine.run("cmd", "/c", "echo", "%LOCALAPPDATA%")
    local = out.strip()
    assert code == 0 and re.match(r"^C:\\", local, re.I), out
    folder = os.path.join(wine.drive_c, *local[3:].split("\\"), "Courlane")
    saved = folder + ".saved-by-test"
    if os.path.exists(folder):
        os.rename(folder, saved)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)
    if os.path.exists(saved):
        os.rename(saved, folder)


def refused_reply(port):
    """What a mail client reads from the relay before it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        return read_to_end(s)


def test_a_refused_mail_leaves_its_line_in_the_log_file(program, log_folder):
    port = free_port()
    # Fixed mode without a server: every client is refused, with a line in the log.
    program.write_cfg(["Server.Listen.Addr=127.0.0.1", "Server.Listen.Port=%d" % port,
                       "Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                       "Server.TX.Addr=", "Courlane.Language=US"])
    program.start()
    assert wait_port(port), program.output()
    reply = refused_reply(port)
    assert reply.startswith(b"421 Courlane: enter the address and port of the fixed SMTP server")
    log = os.path.join(log_folder, "courlane.log")
    end = time.monotonic() + 30
    while not os.path.exists(log) and time.monotonic() < end:
        time.sleep(0.1)
    with open(log, "rb") as f:
        lines = f.read().split(b"\r\n")
    assert lines[-1] == b"" and len(lines) >= 2, lines
    assert re.match(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} courlane: refused client "
                    rb"127\.0\.0\.1:\d+, mode fixed, upstream \(none\): ", lines[-2]), lines
    # The same line went to the standard error the test gave the program.
    assert lines[-2].decode() in program.output()
