"""A private system bus with python3-dbusmock's NetworkManager stand-in.

    bus = PrivateBus(tmp_path).start()      # dbus-daemon of our own; bus.address
    nm = bus.start_nm()                     # the stand-in, driven through its mock interface
    nm.activate(nm.add_profile("Home ISP"), "home"); nm.set_primary(...)
    bus.stop()

Programs find the bus through DBUS_SYSTEM_BUS_ADDRESS=bus.address.
"""

import os
import signal
import subprocess
import sys
import time

import dbus
import dbus.bus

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


# Run inside the stand-in (its objects, the mock's globals): each profile's GetSettings becomes
# a call answered later from the main loop, so that reads asked at once are answered at once.
SLOW_PROFILES = """
import dbus.service
globals()['_profile_delay_ms'] = int(args[0] * 1000)
def _slow_read(self, ok, err):
    from gi.repository import GLib
    settings = self.ConnectionGetSettings(self)
    GLib.timeout_add(_profile_delay_ms, lambda: ok(settings) or False)
_iface = 'org.freedesktop.NetworkManager.Settings.Connection'
_method = dbus.service.method(_iface, in_signature='', out_signature='a{sa{sv}}',
                              async_callbacks=('ok', 'err'))(_slow_read)
for _obj in objects.values():
    _read = _obj.methods.get(_iface, {}).get('GetSettings')
    if _read:
        _obj.methods[_iface]['GetSettings'] = _read[:3] + (_method,)
"""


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
        value = dbus.ObjectPath(path)
        try:
            self.mock.AddProperty(NM, "PrimaryConnection", value)
        except dbus.exceptions.DBusException:  # set before: change it
            self.mock.SetProperty(NM_PATH, NM, "PrimaryConnection", value)

    def slow_profiles(self, seconds):
        """Every profile stored so far answers each read of its settings after the given
        time; the stand-in serves other calls meanwhile, as a busy service does."""
        nm = self.bus.get_object(NM, NM_PATH)
        dbus.Interface(nm, MOCK_IFACE).AddMethod(NM, "SlowProfiles", "d", "", SLOW_PROFILES)
        nm.SlowProfiles(dbus.Double(seconds), dbus_interface=NM)

    def list_vanished(self):
        """Puts first in ActiveConnections a path whose object is gone, as when a connection
        goes down between the read of the list and the read of its properties."""
        props = dbus.Interface(self.bus.get_object(NM, NM_PATH), "org.freedesktop.DBus.Properties")
        paths = props.Get(NM, "ActiveConnections")
        gone = dbus.ObjectPath(NM_PATH + "/ActiveConnection/gone")
        props.Set(NM, "ActiveConnections", dbus.Array([gone] + list(paths), signature="o"))
