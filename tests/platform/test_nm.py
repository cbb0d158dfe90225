"""The NetworkManager dial-up service against python3-dbusmock's stand-in,
on a private system bus found through DBUS_SYSTEM_BUS_ADDRESS."""

import os
import signal
import subprocess
import sys
import time

import pytest

import dbus  # a README package: missing, the tests fail

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from nm_mock import PrivateBus  # noqa: E402

PROBE = os.environ.get("COURLANE_NM_PROBE", "")


@pytest.fixture(autouse=True)
def probe_built():
    assert PROBE, "COURLANE_NM_PROBE (path of nm_probe) not set"


@pytest.fixture
def bus(tmp_path):
    b = PrivateBus(tmp_path)
    yield b
    b.stop()


def probe(address, what, mode="main", timeout=30):
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    r = subprocess.run([PROBE, what, mode], env=env, capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode("utf-8").splitlines()


@pytest.mark.parametrize("mode", ["main", "threads"])
@pytest.mark.parametrize("primary, expected_active", [
    ("cafe", ["Café Wi-Fi", "Home ISP", "Work VPN"]),
    (None, ["Home ISP", "Café Wi-Fi", "Work VPN"]),
])
def test_profiles_and_active_connections(bus, mode, primary, expected_active):
    nm = bus.start().start_nm()
    profiles = {
        "lo": nm.add_profile("lo", "loopback"),
        "home": nm.add_profile("Home ISP"),
        "cafe": nm.add_profile("Café Wi-Fi", "802-11-wireless"),
        "vpn": nm.add_profile("Work VPN", "vpn"),
        "spare": nm.add_profile("Spare line"),
    }
    # Listed as lo, home, cafe, vpn; "Spare line" is stored but not up.
    active = {key: nm.activate(profiles[key], key) for key in ("lo", "home", "cafe", "vpn")}
    nm.set_primary(active[primary] if primary else "/")

    assert probe(bus.address, "active", mode) == (0, expected_active)
    assert probe(bus.address, "book", mode) == (
        0, ["lo", "Home ISP", "Café Wi-Fi", "Work VPN", "Spare line"])


def test_nothing_stored_and_nothing_up_is_an_empty_success(bus):
    bus.start().start_nm().set_primary("/")
    assert probe(bus.address, "active") == (0, [])
    assert probe(bus.address, "book") == (0, [])


@pytest.mark.parametrize("up", [[], ["Home ISP", "Office"]])
def test_without_primary_connection_property(bus, up):
    # Older versions and stand-ins have no PrimaryConnection at all: none is primary, and the
    # connections that are up come as listed.
    nm = bus.start().start_nm()
    lo = nm.add_profile("lo", "loopback")
    nm.activate(lo, "lo")
    for i, name in enumerate(up):
        nm.activate(nm.add_profile(name), "up%d" % i)
    assert probe(bus.address, "active") == (0, up)


def test_a_connection_gone_since_the_list_was_read_is_skipped(bus):
    nm = bus.start().start_nm()
    nm.set_primary("/")
    nm.activate(nm.add_profile("Home ISP"), "home")
    nm.list_vanished()
    assert probe(bus.address, "active") == (0, ["Home ISP"])


@pytest.mark.parametrize("delay, expected", [
    (1.5, (0, ["Line %d" % i for i in range(10)])),  # each read slow: all fit in one bound
    (2.5, (1, [])),                                   # each read past the bound: one wait
])
def test_a_slow_phone_book_costs_one_bound_in_all(bus, delay, expected):
    nm = bus.start().start_nm()
    for i in range(10):
        nm.add_profile("Line %d" % i)
    nm.slow_profiles(delay)
    started = time.monotonic()
    assert probe(bus.address, "book") == expected
    assert time.monotonic() - started < 10 * delay  # not one wait per profile


@pytest.mark.parametrize("what", ["active", "book"])
def test_failures(bus, tmp_path, what):
    # No bus at all.
    code, out = probe(f"unix:path={tmp_path}/no-such-socket", what, "threads")
    assert (code, out) == (1, [])
    # A bus without NetworkManager: the service is unknown.
    bus.start()
    code, out = probe(bus.address, what, "threads")
    assert (code, out) == (1, [])
    # A NetworkManager that stops answering: the call gives up after its time-out.
    nm = bus.start_nm()
    nm.set_primary("/")
    nm.activate(nm.add_profile("Home ISP"), "home")
    assert probe(bus.address, what) == (0, ["Home ISP"])
    bus.nm.send_signal(signal.SIGSTOP)
    code, out = probe(bus.address, what, "threads")
    assert (code, out) == (1, [])


def test_recovers_when_the_bus_comes_back(bus):
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus.address)
    proc = subprocess.Popen([PROBE, "active", "repeat"], env=env, text=True,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def ask():
        proc.stdin.write("\n")
        proc.stdin.flush()
        lines = []
        while (line := proc.stdout.readline().rstrip("\n")) != "--":
            assert line, "probe ended early"
            lines.append(line)
        return lines

    try:
        assert ask() == ["failed"]  # no bus yet
        for _ in range(2):  # up, then lost and up again
            nm = bus.start().start_nm()
            nm.set_primary("/")
            nm.activate(nm.add_profile("Home ISP"), "home")
            assert ask() == ["ok", "Home ISP"]
            bus.stop()
            assert ask() == ["failed"]
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)
