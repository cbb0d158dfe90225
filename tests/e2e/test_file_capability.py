"""The port-25 right as the Debian package and scripts/run grant it: the file
capability cap_net_bind_service on the program.

A file capability starts the program in the C library's secure mode
(AT_SECURE): the loader drops variables such as TMPDIR, LOCPATH and
LD_LIBRARY_PATH, and libraries that check secure mode may refuse the session
bus address. These tests run the program as an ordinary user, from a folder
that user cannot write, with the capability on the file, and check that what
a desktop session needs still works: the port, the tray icon on the session
bus, the locale and the per-user settings folder.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import time

import pytest

from conftest import program_path, wait_port, write_hosts

USER = 65534  # nobody
AT_SECURE = 23


def _setcap():
    for path in (shutil.which("setcap"), "/usr/sbin/setcap", "/sbin/setcap"):
        if path and os.access(path, os.X_OK):
            return path
    pytest.fail("setcap is missing (libcap2-bin)")


def _as_user():
    os.setgroups([])
    os.setgid(USER)
    os.setuid(USER)


def _auxv(pid):
    with open("/proc/%d/auxv" % pid, "rb") as f:
        data = f.read()
    pairs = struct.iter_unpack("QQ", data)
    return dict(pairs)


WATCHER = "org.kde.StatusNotifierWatcher"

# Run as the user on the user's bus: a session bus admits its own user only.
WATCHER_SETUP = """
import dbus, time
bus = dbus.SessionBus()
for _ in range(200):
    if bus.name_has_owner("%s"):
        break
    time.sleep(0.05)
mock = dbus.Interface(bus.get_object("%s", "/StatusNotifierWatcher"), "org.freedesktop.DBus.Mock")
mock.AddProperties("%s", dbus.Dictionary({
    "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0),
    "RegisteredStatusNotifierItems": dbus.Array([], signature="s")}, signature="sv"))
mock.AddMethod("%s", "RegisterStatusNotifierItem", "s", "", "")
mock.AddMethod("%s", "RegisterStatusNotifierHost", "s", "", "")
""" % ((WATCHER,) * 5)

WATCHER_ITEMS = """
import dbus
mock = dbus.Interface(dbus.SessionBus().get_object("%s", "/StatusNotifierWatcher"),
                      "org.freedesktop.DBus.Mock")
print(sum(1 for call in mock.GetCalls() if call[1] == "RegisterStatusNotifierItem"))
""" % WATCHER


def _user_python(code, env):
    return subprocess.run(["/usr/bin/python3", "-c", code], env=env, preexec_fn=_as_user,
                          capture_output=True, text=True, check=True, timeout=60).stdout


CAP_NET_BIND_SERVICE = 10


def _threads_holding_the_bind_right(pid):
    """Threads of pid whose effective or permitted set still holds CAP_NET_BIND_SERVICE."""
    holding = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                sets = dict(line.split(":", 1) for line in f if line.startswith("Cap"))
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile holds nothing
        if not sets:
            continue  # ended while its status was read
        if any(int(sets[k], 16) >> CAP_NET_BIND_SERVICE & 1 for k in ("CapEff", "CapPrm")):
            holding.append(tid)
    return holding


def _free_display():
    """A display number with neither a lock file nor a socket, as xvfb-run -a picks."""
    for n in range(90, 190):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    pytest.fail("no free X display number")


def _wait_path(path, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


@pytest.fixture
def session():
    """A folder the user can read but not write, holding the program with the
    capability; the user's own home; a session bus and an X display of theirs."""
    root = tempfile.mkdtemp(prefix="courlane-cap-")
    os.chmod(root, 0o755)
    exe = os.path.join(root, "courlane")
    shutil.copy2(program_path(), exe)
    subprocess.run([_setcap(), "cap_net_bind_service=+ep", exe], check=True)
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    for d in (home, runtime):
        os.makedirs(d, mode=0o700)
        os.chown(d, USER, USER)
    procs = []
    try:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, preexec_fn=_as_user)
        procs.append(bus)
        address = bus.stdout.readline().strip()
        assert address, "the session bus did not start"
        # A tray host of the StatusNotifierItem kind (Plasma, GNOME's extension,
        # every Wayland panel): the icon reaches it over the session bus only.
        bus_env = {"DBUS_SESSION_BUS_ADDRESS": address, "PATH": "/usr/bin:/bin"}
        watcher = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", WATCHER,
                                    "/StatusNotifierWatcher", WATCHER], env=bus_env,
                                   stdout=subprocess.DEVNULL, preexec_fn=_as_user)
        procs.append(watcher)
        _user_python(WATCHER_SETUP, bus_env)
        display = _free_display()
        xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=_as_user)
        procs.append(xvfb)
        assert _wait_path("/tmp/.X11-unix/X%d" % display), "Xvfb did not start"
        env = {
            "PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": ":%d" % display, "DBUS_SESSION_BUS_ADDRESS": address,
            "LANG": "fr_FR.UTF-8", "TMPDIR": runtime,
        }
        yield exe, env, home, bus_env
    finally:
        for p in procs:
            p.terminate()
            p.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)


@pytest.mark.skipif("TSAN_OPTIONS" in os.environ,
                    reason="checks the C library's secure mode, which a ThreadSanitizer runtime "
                           "(it may start the program again itself) would confound")
def test_file_capability_keeps_the_desktop_session(session):
    exe, env, home, bus_env = session
    write_hosts("127.0.0.1\tlocalhost\n127.0.0.1\tcourlane\n")
    proc = subprocess.Popen([exe], env=env, preexec_fn=_as_user, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_port("127.0.0.1", 25), proc.communicate(timeout=15)
        # The capability did what it costs: the program runs in secure mode.
        assert _auxv(proc.pid).get(AT_SECURE) == 1
        # Once listening (and started), no thread holds the right any more, nor may take it
        # back.
        end = time.monotonic() + 10
        while _threads_holding_the_bind_right(proc.pid) and time.monotonic() < end:
            time.sleep(0.05)
        assert _threads_holding_the_bind_right(proc.pid) == []
        # The tray icon registered with the host over the session bus.
        end = time.monotonic() + 20
        while _user_python(WATCHER_ITEMS, bus_env).strip() == "0" and time.monotonic() < end:
            time.sleep(0.2)
        assert _user_python(WATCHER_ITEMS, bus_env).strip() == "1", "no tray icon on the bus"
    finally:
        proc.terminate()
        out, err = proc.communicate(timeout=15)
    assert proc.returncode == 0, err
    # Settings in the user's own folder, in the language of the user's locale;
    # nothing beside the program.
    with open(os.path.join(home, ".config", "courlane", "courlane.cfg"), "rb") as f:
        assert b"Courlane.Language=FR\r\n" in f.read()
    assert sorted(os.listdir(os.path.dirname(exe))) == ["courlane", "home", "runtime"]
