"""The NetworkManager dial-up service against python3-dbusmock's stand-in,
on a private system bus found through DBUS_SYSTEM_BUS_ADDRESS."""

import os
import signal
import subprocess
import sys
import time

import pytest

dbus = pytest.importorskip("dbus")

PROBE = os.environ.get("COURLANE_NM_PROBE", "")
NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
SETTINGS_PATH = NM_PATH + "/Settings"
SETTINGS_IFACE = NM + ".Settings"
MOCK_IFACE = "org.freedesktop.DBus.Mock"
ACTIVATED = 2  # NM_ACTIVE_CONNECTION_STATE_ACTIVATED

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

pytestmark = pytest.mark.skipif(not PROBE, reason="COURLANE_NM_PROBE (path of nm_probe) not set")


class PrivateBus:
    """A dbus-daemon of our own, optionally with the stand-in NetworkManager on it."""

    def __init__(self, tmp_path):
        self.socket = tmp_path / "system_bus_socket"
        self.address = f"unix:path={self.socket}"
        self.config = tmp_path / "system.conf"
        self.config.write_text(BUS_CONFIG.format(socket=self.socket))
        self.daemon = None
        self.nm = None

    def start(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={self.config}", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        assert self.daemon.stdout.readline().strip(), "dbus-daemon printed no address"
        return self

    def start_nm(self):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.nm = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system",
                                    "--template", "networkmanager"],
                                   env=env, stdout=subprocess.DEVNULL)
        bus = self.connection()
        deadline = time.monotonic() + 10
        while not bus.name_has_owner(NM):
            assert time.monotonic() < deadline, "stand-in NetworkManager did not appear"
            assert self.nm.poll() is None, "stand-in NetworkManager exited"
            time.sleep(0.05)
        return NetworkManager(bus)

    def connection(self):
        return dbus.bus.BusConnection(self.address)

    def stop(self):
        for proc in (self.nm, self.daemon):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
                proc.wait()
        self.nm = self.daemon = None
        if self.socket.exists():
            self.socket.unlink()


class NetworkManager:
    """Drives the stand-in through its mock interface."""

    def __init__(self, bus):
        self.bus = bus
        self.mock = dbus.Interface(bus.get_object(NM, NM_PATH), MOCK_IFACE)
        self.settings = dbus.Interface(bus.get_object(NM, SETTINGS_PATH), SETTINGS_IFACE)
        self.device = self.mock.AddEthernetDevice("mock_Ethernet1", "eth0", 100)

    def add_profile(self, name, kind="802-3-ethernet"):
        settings = dbus.Dictionary(
            {"connection": dbus.Dictionary({"id": name, "type": kind}, signature="sv")},
            signature="sa{sv}")
        return self.settings.AddConnection(settings)

    def activate(self, profile, tag):
        return self.mock.AddActiveConnection([self.device], profile, "/", tag, ACTIVATED)

    def set_primary(self, path):
        self.mock.AddProperty(NM, "PrimaryConnection", dbus.ObjectPath(path))


@pytest.fixture
def bus(tmp_path):
    b = PrivateBus(tmp_path)
    yield b
    b.stop()


def probe(address, what, mode="main", timeout=30):
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    started = time.monotonic()
    r = subprocess.run([PROBE, what, mode], env=env, capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode("utf-8").splitlines(), time.monotonic() - started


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

    assert probe(bus.address, "active", mode)[:2] == (0, expected_active)
    assert probe(bus.address, "book", mode)[:2] == (
        0, ["lo", "Home ISP", "Café Wi-Fi", "Work VPN", "Spare line"])


def test_nothing_stored_and_nothing_up_is_an_empty_success(bus):
    bus.start().start_nm().set_primary("/")
    assert probe(bus.address, "active")[:2] == (0, [])
    assert probe(bus.address, "book")[:2] == (0, [])


@pytest.mark.parametrize("what", ["active", "book"])
def test_failures(bus, tmp_path, what):
    # No bus at all.
    code, out, elapsed = probe(f"unix:path={tmp_path}/no-such-socket", what, "threads")
    assert (code, out) == (1, [])
    assert elapsed < 2
    # A bus without NetworkManager: the service is unknown.
    bus.start()
    code, out, elapsed = probe(bus.address, what, "threads")
    assert (code, out) == (1, [])
    assert elapsed < 2
    # A NetworkManager that stops answering: the call gives up after its time-out.
    nm = bus.start_nm()
    nm.set_primary("/")
    nm.activate(nm.add_profile("Home ISP"), "home")
    assert probe(bus.address, what)[:2] == (0, ["Home ISP"])
    bus.nm.send_signal(signal.SIGSTOP)
    code, out, elapsed = probe(bus.address, what, "threads")
    assert (code, out) == (1, [])
    assert 1.5 < elapsed < 6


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
