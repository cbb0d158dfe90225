"""The listener against accept failures: those of one new connection cost nothing but a short
pause, and a listening socket that fails says so once on standard error."""

import errno
import os
import re
import socket
import time

import pytest

from conftest import wait_port
from test_refusals import fixed, line_of, log_lines
from test_routing import refusal

pytestmark = pytest.mark.skipif(
    "TSAN_OPTIONS" in os.environ,
    reason="preloads a shim into the program, which a ThreadSanitizer runtime must come before")


def shim_env(tmp_path, error, fail_ms=0):
    path = os.environ.get("COURLANE_ACCEPT_SHIM")
    if not path:
        path = os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests", "e2e",
                            "libaccept_shim.so")
    log = str(tmp_path / "accept-failures")
    return {"LD_PRELOAD": os.path.abspath(path), "ACCEPT_SHIM_ERRNO": str(error),
            "ACCEPT_SHIM_FAIL_MS": str(fail_ms), "ACCEPT_SHIM_LOG": log}, log


def refused_soon(host, port, timeout=10.0):
    """True once a connection to host:port is refused."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection((host, port), timeout=1).close()
        except ConnectionRefusedError:
            return True
        time.sleep(0.05)
    return False


def failed_calls(log):
    try:
        return os.path.getsize(log)
    except FileNotFoundError:
        return 0


@pytest.mark.parametrize("error, fail_ms", [
    (errno.ENETUNREACH, 0),  # once
    (errno.EHOSTUNREACH, 0),
    (errno.EPERM, 1500),  # every accept for 1.5 s: a firewall that refuses for a while
])
def test_failed_accepts_of_new_connections_leave_the_relay_listening(program, tmp_path, error,
                                                                     fail_ms):
    program.write_cfg(fixed("  ", "25"))  # every client is refused: a reply shows it was served
    env, log = shim_env(tmp_path, error, fail_ms)
    program.start(**env)
    assert wait_port("127.0.0.1", 25), program.stop()
    for _ in range(3):
        assert refusal() == line_of("ERREUR506")
    code, _, err = program.stop()
    assert code == 0, err
    # The probe of wait_port and the three clients; no other line.
    assert len(log_lines(err)) == 4
    calls = failed_calls(log)
    assert calls >= 1
    # Repeated failures are spaced out: a loop accepting again at once would fail here
    # hundreds of thousands of times.
    assert calls < 100


def test_a_failed_listening_socket_writes_one_line_and_the_program_goes_on(program, tmp_path):
    program.write_cfg(fixed("  ", "25"))
    env, log = shim_env(tmp_path, errno.EINVAL)  # accept's word for a socket that no longer listens
    program.start(**env)
    end = time.monotonic() + 10
    while failed_calls(log) == 0 and time.monotonic() < end:
        time.sleep(0.05)
    assert failed_calls(log) == 1
    # The socket is closed: clients are refused by the system now.
    assert refused_soon("127.0.0.1", 25)
    code, _, err = program.stop()
    assert code == 0, err
    lines = err.splitlines()
    assert len(lines) == 1, err
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} courlane: stopped listening on "
                    r"127\.0\.0\.1:25: Socket Error #10022, Invalid argument$", lines[0]), err
