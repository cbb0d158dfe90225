"""The tray icon, its hint, its menu and the window's visibility, on a real X display.

Xvfb is the display; trayer, where a test wants one, is a real XEmbed notification area.
The hint, the status labels and the menu's band come from tray_probe, the program's own main
window and relay in a process that answers on its standard output; real smtplib clients go
through its relay to a real SMTP server (aiosmtpd). The icon click and the window's visibility
are checked on the real program with xdotool.
"""

import ctypes
import html
import json
import os
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import threading
import time

import dbus
import pytest

from conftest import HOSTNAME, Program, write_hosts

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from nm_mock import PrivateBus  # noqa: E402
from smtp_sink import SmtpSink  # noqa: E402

LANG_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "src", "appcore", "lang")
RELAY_PORT = 2525
MENU_KEYS = ["MenuOption", "MenuAbout", "MenuSiteAuteur", "MenuEmailAuteur",
             "MenuQuitterCourlane"]


def lang_text(language, key):
    with open(os.path.join(LANG_DIR, language + ".txt"), "rb") as f:
        for line in f.read().decode().splitlines():
            k, _, v = line.partition("=")
            if k.upper() == key.upper():
                return v
    raise KeyError(key)


def hint(count, language="us"):
    if count == 0:
        return lang_text(language, "TrayHint1")
    if count == 1:
        return lang_text(language, "TrayHintOne")
    return lang_text(language, "TrayHint4").replace("%s", str(count), 1)


def fill(language, key, *args):
    """The text of key with its "%s" places filled in order."""
    text = lang_text(language, key)
    for arg in args:
        text = text.replace("%s", arg, 1)
    return text


def not_listening(language, endpoint, reason_key):
    """The hint and the menu's status line while the relay does not listen."""
    reason = lang_text(language, reason_key)
    return (fill(language, "TrayHintNotListening", endpoint, reason),
            fill(language, "StatusNotListening", endpoint, reason))


def wait_for(predicate, timeout=20.0, what="condition"):
    """Polls predicate until it gives a true value, which it returns."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Display:
    """An Xvfb server, with trayer's notification area when tray is true."""

    def __init__(self, tray):
        self.procs = []
        try:
            self._start(tray)
        except BaseException:
            self.close()
            raise

    def _start(self, tray):
        read_end, write_end = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.env = {"DISPLAY": self.name}
        wait_for(lambda: self.x_call(lambda x11, display: True), what="Xvfb's connections")
        if tray:
            self.procs.append(subprocess.Popen(
                ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                 "--height", "24", "--SetDockType", "false"],
                env=self.full_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for(self.tray_owned, what="trayer's tray selection")

    def x_call(self, call):
        """call(libX11, display) on a connection of our own, or False when none opens."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            return False
        try:
            return call(x11, display)
        finally:
            x11.XCloseDisplay(display)

    def tray_owned(self):
        """True once a notification area owns the tray selection of screen 0."""
        def owned(x11, display):
            x11.XInternAtom.restype = ctypes.c_ulong
            x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            x11.XGetSelectionOwner.restype = ctypes.c_ulong
            x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            atom = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
            return x11.XGetSelectionOwner(display, atom) != 0
        return self.x_call(owned)

    def full_env(self):
        env = dict(os.environ)
        env.update(self.env)
        return env

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.full_env(), capture_output=True,
                              text=True, timeout=30)

    def windows(self, *search):
        """Visible windows matching the xdotool search, as (id, x, y, width, height)."""
        found = []
        for wid in self.xdotool("search", "--onlyvisible", *search).stdout.split():
            geometry = dict(line.split("=", 1) for line in self.xdotool(
                "getwindowgeometry", "--shell", wid).stdout.split())
            if geometry:
                found.append((wid, int(geometry["X"]), int(geometry["Y"]),
                              int(geometry["WIDTH"]), int(geometry["HEIGHT"])))
        return found

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


@pytest.fixture
def tray_display():
    display = Display(tray=True)
    yield display
    display.close()


@pytest.fixture
def bare_display():
    display = Display(tray=False)
    yield display
    display.close()


@pytest.fixture
def sink():
    with SmtpSink() as s:
        yield s


class Probe:
    """tray_probe in its own folder, with a settings file for the fixed mode to the sink."""

    def __init__(self, root, display, sink, mode=None):
        """mode: the settings lines of the mode, else fixed mode to the sink."""
        self.program = Program(root)
        exe = os.environ.get("COURLANE_TRAY_PROBE") or os.path.join(
            os.path.dirname(__file__), "..", "..", "build", "tests", "gui", "tray_probe")
        shutil.copy2(exe, self.program.exe)
        self.program.write_cfg([
            "Server.Listen.Addr=127.0.0.1", "Server.Listen.Port=%d" % RELAY_PORT,
        ] + (mode or ["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                      "Server.TX.Addr=127.0.0.1", "Server.TX.Port=%d" % sink.port]))
        env = dict(self.program.env)
        env.update(display.env)
        self.proc = subprocess.Popen([self.program.exe], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if first.strip() != "ready":
            self.close()
            raise RuntimeError("tray_probe did not start: %r" % first)

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip("\n").split("\t")

    def state(self):
        """The hint, LabelCnx and LabelAddr as the window shows them now (a change handed over
        within 100 ms of the last update waits for the next one: poll with wait_hint)."""
        return tuple(self.ask("state")[1:])

    def hints(self):
        return self.ask("hints")[1:]

    def wait_hint(self, text):
        return wait_for(lambda: (lambda s: s if s[0] == text else None)(self.state()),
                        what="hint %r" % text)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


@pytest.fixture
def probe(tmp_path, tray_display, sink):
    p = Probe(str(tmp_path), tray_display, sink)
    yield p
    p.close()


def client():
    """A mail client connected through the relay; its greeting comes from the sink."""
    c = smtplib.SMTP("127.0.0.1", RELAY_PORT, timeout=20)
    code, _ = c.noop()
    assert code == 250
    return c


def test_hint_and_labels_follow_connections_one_by_one(probe):
    assert probe.state() == (hint(0), hint(0), "")
    clients = []
    for count in (1, 2, 3):
        clients.append(client())
        assert probe.wait_hint(hint(count)) == (hint(count), hint(count), "127.0.0.1")
    for count in (2, 1):
        clients.pop(0).quit()
        assert probe.wait_hint(hint(count)) == (hint(count), hint(count), "127.0.0.1")
    clients.pop().quit()
    assert probe.wait_hint(hint(0)) == (hint(0), hint(0), "")  # LabelAddr emptied at the last
    assert probe.hints() == [hint(n) for n in (0, 1, 2, 3, 2, 1, 0)]


@pytest.mark.parametrize("count", [2, 20])
def test_connections_at_the_same_moment_are_counted_in_order(probe, count):
    barrier = threading.Barrier(count)
    clients = [None] * count

    def open_one(i):
        barrier.wait()
        clients[i] = client()

    threads = [threading.Thread(target=open_one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert all(clients)
    assert probe.wait_hint(hint(count))[0] == hint(count)

    def close_one(c):
        barrier.wait()
        c.close()

    threads = [threading.Thread(target=close_one, args=(c,)) for c in clients]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    probe.wait_hint(hint(0))
    # Counts that a later one followed at once may be skipped, but what shows follows the
    # counts in their order (no later hint is overtaken by an earlier one), the highest count
    # showed while every client was open, and the last hint is the latest count's.
    counts = iter([0, *range(1, count + 1), *range(count - 1, -1, -1)])
    shown = probe.hints()
    assert all(any(text == hint(n) for n in counts) for text in shown), shown
    assert hint(count) in shown and shown[-1] == hint(0)


def fixed_status(language, sink):
    return fill(language, "StatusFixed", "127.0.0.1:%d" % sink.port)


def test_menu_hint_and_status_line_follow_the_language_at_once(probe, sink):
    answer = probe.ask("menu")
    assert answer[1] == "visible"
    assert answer[2] == answer[3]  # opened at the pointer
    assert answer[4:] == [fixed_status("us", sink)] + [lang_text("us", k) for k in MENU_KEYS]
    probe.ask("close")
    assert probe.ask("status") == ["status", fixed_status("us", sink), "disabled", "listening"]

    assert probe.ask("lang FR") == ["ok"]
    assert probe.state()[:2] == (hint(0, "fr"), hint(0, "fr"))  # no connection event needed
    assert probe.ask("status")[1] == fixed_status("fr", sink)
    assert probe.ask("menu")[4:] == [fixed_status("fr", sink)] + [lang_text("fr", k)
                                                                  for k in MENU_KEYS]
    probe.ask("close")

    c = client()
    assert probe.wait_hint(hint(1, "fr"))[1] == hint(1, "fr")
    assert probe.ask("lang US") == ["ok"]
    assert probe.state()[:2] == (hint(1), hint(1))  # the open connection, in the new words
    c.quit()
    probe.wait_hint(hint(0))
    assert probe.ask("menu")[4:] == [fixed_status("us", sink)] + [lang_text("us", k)
                                                                  for k in MENU_KEYS]


def test_not_listening_shows_in_hint_icon_and_status_line_in_either_language(probe, sink):
    endpoint = "127.0.0.1:%d" % RELAY_PORT
    assert probe.ask("stop ListenInUse") == ["ok"]
    us_hint, us_status = not_listening("us", endpoint, "ListenInUse")
    assert us_hint == "Courlane: not listening on 127.0.0.1:2525 (in use by another program)"
    assert probe.state()[:2] == (us_hint, us_hint)
    assert probe.ask("status") == ["status", us_status, "disabled", "muted"]

    c = client()  # the relay still serves: its count goes on under the not-listening hint
    assert probe.ask("lang FR") == ["ok"]
    fr_hint, fr_status = not_listening("fr", endpoint, "ListenInUse")
    assert probe.state()[:2] == (fr_hint, fr_hint)
    assert probe.ask("status")[1:] == [fr_status, "disabled", "muted"]

    assert probe.ask("listen") == ["ok"]
    probe.wait_hint(hint(1, "fr"))
    assert probe.ask("status")[1:] == [fixed_status("fr", sink), "disabled", "listening"]
    c.quit()
    probe.wait_hint(hint(0, "fr"))


def test_options_and_about_show_the_window_on_their_page(probe):
    for item, page, hide_after in [("menuAbout", "OngletAbout", True),
                                   ("menuOption", "onglet1", False),
                                   ("menuAbout", "OngletAbout", False),  # while it is shown
                                   ("menuOption", "onglet1", True)]:
        assert probe.ask("item " + item) == ["window", "visible", page], item
        assert probe.ask("quitbutton") == ["quitbutton", "hidden"]  # the menu has Quit
        if hide_after:
            assert probe.ask("hide") == ["ok"]


def read_ppm(path):
    """Width, height and rows of (r, g, b) of a binary PPM picture."""
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P6" and fields[3] == b"255"
    width, height, pixels = int(fields[1]), int(fields[2]), fields[4]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def test_band_is_painted_into_the_menu_and_nowhere_else(probe, tmp_path):
    probe.ask("menu")
    picture = str(tmp_path / "menu.ppm")
    x, y, w, h = map(int, probe.ask("grab " + picture)[1].split())
    width, height, rows = read_ppm(picture)
    assert w == 20 and h > 80

    gradient = range(x, x + w - 3)  # the 3 rightmost pixels are the edge lines' and a gap
    assert [rows[y][i] for i in gradient] == [(0, 0, 255)] * len(gradient)  # blue at the top
    assert [rows[y + h - 1][i] for i in gradient] == [(0, 0, 32)] * len(gradient)  # dark blue
    assert rows[y][x + w - 3] != (0, 0, 255) and rows[y + h - 1][x + w - 3] != (0, 0, 32)
    band = [rows[j][i] for j in range(y, y + h) for i in gradient]
    white = [p for p in band if p == (255, 255, 255)]
    assert len(white) > 50  # the name's letters
    # the text starts 5 pixels above the foot: the lowest 5 rows hold no white
    assert all(rows[j][i] != (255, 255, 255) for j in range(y + h - 5, y + h) for i in gradient)

    def bluish(p):
        return p[2] >= 32 and p[2] > p[0] + 60 and p[2] > p[1] + 60

    outside = [(i, j) for j in range(height) for i in range(width)
               if not (x <= i < x + w and y <= j < y + h) and bluish(rows[j][i])]
    assert outside == []
    probe.ask("close")


# The real program: the icon in trayer, the click, and the window at start.

def listening(port=25):
    """True once a socket listens on the port, found without connecting: a connection would
    be refused in automatic mode, and its notice would show."""
    with open("/proc/net/tcp") as f:
        return any(int(fields[1].split(":")[1], 16) == port and fields[3] == "0A"
                   for fields in (line.split() for line in f.readlines()[1:]))


def start_program(tmp_path, display, name="app", first=False):
    """The real program on the display; a later start (a settings file is there) unless first."""
    program = Program(str(tmp_path / name))
    if not first:
        program.write_cfg(["Server.Listen.Port=25"])
    program.start(**display.env)
    try:
        wait_for(listening, what="the relay")
    except AssertionError:
        program.stop()
        raise
    return program


def program_windows(display):
    return display.windows("--class", "courlane")


def inside(point, window):
    _, x, y, w, h = window
    return x <= point[0] < x + w and y <= point[1] < y + h


@pytest.mark.parametrize("button", [1, 3])
def test_click_on_the_icon_in_the_tray_opens_the_menu_at_the_pointer(tmp_path, tray_display,
                                                                     button):
    program = start_program(tmp_path, tray_display)
    try:
        icon = wait_for(lambda: program_windows(tray_display), what="the icon")
        assert len(icon) == 1 and icon[0][3] <= 48  # the icon only: no window at start
        tray = tray_display.windows("--class", "trayer")
        assert any(inside(icon[0][1:3], t) for t in tray), (icon, tray)  # embedded in trayer

        pointer = (icon[0][1] + icon[0][3] // 2, icon[0][2] + icon[0][4] // 2)
        tray_display.xdotool("mousemove", str(pointer[0]), str(pointer[1]))
        tray_display.xdotool("click", str(button))
        menu = wait_for(lambda: [w for w in program_windows(tray_display) if w[0] != icon[0][0]],
                        what="the menu")
        assert len(menu) == 1
        _, mx, my, mw, mh = menu[0]
        # at the pointer, turned or moved only as far as the screen's edges require
        assert mx in (pointer[0], pointer[0] - mw, 1024 - mw)
        assert my in (pointer[1], pointer[1] - mh, 768 - mh)

        # the status line is no item to choose: a click on it leaves the menu open
        tray_display.xdotool("mousemove", str(mx + mw // 2), str(my + 12))
        tray_display.xdotool("click", "1")
        time.sleep(0.3)
        assert [w for w in program_windows(tray_display) if w[0] == menu[0][0]]
        # Options: the first item that can be chosen shows the window
        tray_display.xdotool("key", "Down", "Return")
        window = wait_for(lambda: [w for w in program_windows(tray_display)
                                   if w[0] != icon[0][0] and w[3] > 300], what="the window")
        assert window
    finally:
        assert program.stop()[0] == 0


def test_with_a_tray_a_second_start_brings_the_window_up(tmp_path, tray_display):
    program = start_program(tmp_path, tray_display)
    try:
        icon = wait_for(lambda: program_windows(tray_display), what="the icon")
        time.sleep(0.5)  # give a wrongly shown window the time to appear
        assert program_windows(tray_display) == icon  # the icon only, until asked
        for _ in range(2):  # hidden, then unmapped as a minimised window is
            second = subprocess.run([program.exe], env={**program.env, **tray_display.env},
                                    capture_output=True, timeout=20)
            assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
            window = wait_for(lambda: [w for w in program_windows(tray_display)
                                       if w[0] != icon[0][0]], what="the window")
            assert len(window) == 1 and window[0][3:] == (561, 333)
            tray_display.xdotool("windowunmap", "--sync", window[0][0])
        assert program.proc.poll() is None
    finally:
        assert program.stop()[0] == 0


def test_a_second_start_while_the_first_starts_brings_the_window_up(tmp_path, tray_display):
    program = Program(str(tmp_path / "app"))
    program.write_cfg(["Server.Listen.Port=25"])
    program.start(**tray_display.env)
    try:
        # Started once the first one holds the lock: it has not reached its loop, nor perhaps
        # its channel.
        wait_for(program.holds_lock, what="the lock")
        second = subprocess.run([program.exe], env={**program.env, **tray_display.env},
                                capture_output=True, timeout=30)
        assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
        wait_for(listening, what="the relay")
        wait_for(lambda: [w for w in program_windows(tray_display) if w[3:] == (561, 333)],
                 what="the window the second start asked for")
        assert program.proc.poll() is None
    finally:
        assert program.stop()[0] == 0


def test_without_a_tray_the_window_opens_and_a_second_start_brings_it_back(tmp_path,
                                                                            bare_display):
    program = start_program(tmp_path, bare_display)
    try:
        window = wait_for(lambda: program_windows(bare_display), what="the window at start")
        assert len(window) == 1 and window[0][3] > 300
        wid = window[0][0]

        bare_display.xdotool("windowunmap", "--sync", wid)  # as a minimised window is
        assert program_windows(bare_display) == []
        second = subprocess.run([program.exe], env={**program.env, **bare_display.env},
                                capture_output=True, timeout=20)
        assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
        assert wait_for(lambda: program_windows(bare_display), what="the window again")[0][0] == wid
        assert program.proc.poll() is None
        # the channel: a socket for this user alone, in the user's own runtime folder
        channel = os.stat(os.path.join(program.env["XDG_RUNTIME_DIR"], "VdCourlane.sock"))
        assert (channel.st_mode & 0o777, channel.st_uid) == (0o600, os.getuid())
    finally:
        assert program.stop()[0] == 0


def test_a_channel_left_by_a_killed_instance_is_taken_over(tmp_path, bare_display):
    program = start_program(tmp_path, bare_display)
    try:
        channel = os.path.join(program.env["XDG_RUNTIME_DIR"], "VdCourlane.sock")
        wait_for(lambda: program_windows(bare_display), what="the window at start")
        program.kill()
        wait_for(lambda: program_windows(bare_display) == [], what="the window to go")
        assert os.path.exists(channel)  # left behind

        program.start(**bare_display.env)
        wid = wait_for(lambda: program_windows(bare_display), what="the new window")[0][0]
        bare_display.xdotool("windowunmap", "--sync", wid)
        second = subprocess.run([program.exe], env={**program.env, **bare_display.env},
                                capture_output=True, timeout=20)
        assert second.returncode == 0
        wait_for(lambda: program_windows(bare_display), what="the window brought back")
    finally:
        assert program.stop()[0] == 0


def test_no_channel_in_a_folder_that_others_may_enter(tmp_path, bare_display):
    program = Program(str(tmp_path / "app"))
    os.chmod(program.env["XDG_RUNTIME_DIR"], 0o755)
    program.start(**bare_display.env)
    try:
        wait_for(listening, what="the relay")
        wait_for(lambda: program_windows(bare_display), what="the window at start")
        assert "VdCourlane.sock" not in os.listdir(program.env["XDG_RUNTIME_DIR"])
    finally:
        assert program.stop()[0] == 0


def test_sigterm_under_the_information_window_ends_the_program_and_saves(tmp_path,
                                                                         bare_display):
    """OK with the fixed mode and no server opens the information window; a quit signal
    then ends the program as Quit does."""
    program = Program(str(tmp_path / "app"))
    program.write_cfg(["Server.Listen.Port=25", "Server.DirectTunnellingMode=FALSE",
                       "Server.ModeTunnelling=TRUE", "Server.TX.Addr="])
    program.start(**bare_display.env)
    try:
        wait_for(listening, what="the relay")
        window = wait_for(lambda: program_windows(bare_display), what="the window at start")[0]
        bare_display.xdotool("mousemove", str(window[1] + 458), str(window[2] + 315), "click", "1")
        wait_for(lambda: len(program_windows(bare_display)) == 2, what="the information window")
        os.remove(program.cfg)
        started = time.monotonic()
        program.proc.send_signal(signal.SIGTERM)
        assert program.proc.wait(timeout=10) == 0
        print("ended %.2f s after the signal" % (time.monotonic() - started))
        assert program.read_cfg()[0]["Server.ModeTunnelling"] == "TRUE"  # saved on the way out
    finally:
        program.kill()


# A tray host that draws the menu itself: a StatusNotifierWatcher (python3-dbusmock) on a
# private session bus. The program's menu reaches it over D-Bus, without the band.

WATCHER = "org.kde.StatusNotifierWatcher"


@pytest.fixture
def notifier_host(tmp_path):
    bus = PrivateBus(tmp_path).start()
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
    watcher = subprocess.Popen([sys.executable, "-m", "dbusmock", "--session", WATCHER,
                                "/StatusNotifierWatcher", WATCHER],
                               env=env, stdout=subprocess.DEVNULL)
    try:
        connection = bus.connection()
        wait_for(lambda: connection.name_has_owner(WATCHER), what="the watcher")
        mock = dbus.Interface(connection.get_object(WATCHER, "/StatusNotifierWatcher"),
                              "org.freedesktop.DBus.Mock")
        mock.AddProperties(WATCHER, dbus.Dictionary({
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        }, signature="sv"))
        mock.AddMethod(WATCHER, "RegisterStatusNotifierItem", "s", "", "")
        mock.AddMethod(WATCHER, "RegisterStatusNotifierHost", "s", "", "")
        yield bus, connection, mock
    finally:
        watcher.kill()
        watcher.wait()
        bus.stop()


def test_a_host_that_draws_menus_gets_working_items(tmp_path, bare_display, notifier_host):
    bus, connection, watcher = notifier_host
    program = Program(str(tmp_path / "app"))
    program.write_cfg(["Server.Listen.Port=25"])  # a later start: no first-start window
    program.start(DBUS_SESSION_BUS_ADDRESS=bus.address, **bare_display.env)
    try:
        wait_for(listening, what="the relay")
        item = wait_for(lambda: [str(c[2][0]) for c in watcher.GetCalls()
                                 if c[1] == "RegisterStatusNotifierItem"], what="the item")[0]
        assert program_windows(bare_display) == []  # the host shows the icon: no window

        properties = dbus.Interface(connection.get_object(item, "/StatusNotifierItem"),
                                    "org.freedesktop.DBus.Properties")
        assert properties.Get("org.kde.StatusNotifierItem", "ToolTip")[2] == hint(0)
        menu = dbus.Interface(connection.get_object(item, "/MenuBar"), "com.canonical.dbusmenu")
        menu.AboutToShow(0)
        _, layout = menu.GetLayout(0, -1, [])
        items = {str(child[1]["label"]): child[0] for child in layout[2] if "label" in child[1]}
        # the status line first: automatic mode, and no address to discover from (loopback
        # alone): what the next connection gets, the refusal
        assert list(items) == [lang_text("us", "MXError1")] + [
            lang_text("us", k) for k in MENU_KEYS]

        # the left click (Activate) opens our own menu, band and all, at the pointer
        dbus.Interface(connection.get_object(item, "/StatusNotifierItem"),
                       "org.kde.StatusNotifierItem").Activate(0, 0)
        popup = wait_for(lambda: program_windows(bare_display), what="the menu")
        assert popup[0][1:3] == (512, 384)  # Xvfb's pointer starts at the screen's centre
        bare_display.xdotool("key", "Escape")
        wait_for(lambda: program_windows(bare_display) == [], what="the menu to close")

        def click(label):
            menu.Event(items[lang_text("us", label)], "clicked",
                       dbus.String("", variant_level=1), dbus.UInt32(0))

        click("MenuOption")
        window = wait_for(lambda: program_windows(bare_display), what="the options window")
        assert window[0][3:] == (561, 333)
        click("MenuQuitterCourlane")
        assert program.proc.wait(timeout=15) == 0
    finally:
        program.kill()


NOTIFICATIONS = "org.freedesktop.Notifications"


def notification_server(bus, connection, capabilities=None):
    """python3-dbusmock's notification_daemon on the bus; gives the process and its mock."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
    parameters = ["-p", json.dumps({"capabilities": capabilities})] if capabilities else []
    server = subprocess.Popen([sys.executable, "-m", "dbusmock", "--session", "-t",
                               "notification_daemon", *parameters],
                              env=env, stdout=subprocess.DEVNULL)
    try:
        wait_for(lambda: connection.name_has_owner(NOTIFICATIONS), what="the notification server")
    except BaseException:
        server.kill()
        server.wait()
        raise
    return server, dbus.Interface(connection.get_object(NOTIFICATIONS,
                                                        "/org/freedesktop/Notifications"),
                                  "org.freedesktop.DBus.Mock")


@pytest.fixture
def notices(notifier_host):
    """A notification server beside the tray host."""
    bus, connection, _ = notifier_host
    server, mock = notification_server(bus, connection)
    yield mock
    server.kill()
    server.wait()


@pytest.fixture
def trayless_notices(tmp_path):
    """A session bus with a notification server and no tray host."""
    bus = PrivateBus(tmp_path).start()
    try:
        server, mock = notification_server(bus, bus.connection())
        yield bus, mock
        server.kill()
        server.wait()
    finally:
        bus.stop()


def start_with_host(tmp_path, display, notifier_host, cfg=()):
    """The real program on a display without a tray, its icon on the D-Bus host; gives the
    program, the item's properties and its menu."""
    bus, connection, watcher = notifier_host
    program = Program(str(tmp_path / "app"))
    if cfg:
        program.write_cfg(list(cfg))
    program.start(DBUS_SESSION_BUS_ADDRESS=bus.address, **display.env)
    item = wait_for(lambda: [str(c[2][0]) for c in watcher.GetCalls()
                             if c[1] == "RegisterStatusNotifierItem"], what="the item")[0]
    properties = dbus.Interface(connection.get_object(item, "/StatusNotifierItem"),
                                "org.freedesktop.DBus.Properties")
    menu = dbus.Interface(connection.get_object(item, "/MenuBar"), "com.canonical.dbusmenu")
    return program, properties, menu


def menu_labels(menu):
    """(label, enabled) of the menu's items, separators left out."""
    menu.AboutToShow(0)
    _, layout = menu.GetLayout(0, -1, [])
    return [(str(child[1]["label"]), bool(child[1].get("enabled", True)))
            for child in layout[2] if "label" in child[1]]


def icon_colours(properties):
    """How many pixels of the largest icon picture are strongly blue, and how many are red
    in its lower right quarter (the badge)."""
    pictures = properties.Get("org.kde.StatusNotifierItem", "IconPixmap")
    width, height, data = max(pictures, key=lambda p: int(p[0]))
    width, height, data = int(width), int(height), bytes(data)
    blue = red = 0
    for y in range(height):
        for x in range(width):
            a, r, g, b = data[(y * width + x) * 4:(y * width + x) * 4 + 4]  # ARGB, big-endian
            if a < 200:
                continue
            blue += b > r + 60 and b > g + 30
            red += x >= width // 2 and y >= height // 2 and r > 180 and g < 80 and b < 80
    return blue, red


@pytest.mark.parametrize("language", ["US", "FR"])
def test_port_taken_the_box_hint_icon_and_status_line_say_so(tmp_path, bare_display,
                                                             notifier_host, language):
    other = socket.socket()
    other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    other.bind(("127.0.0.1", 25))
    other.listen()
    try:
        program, properties, menu = start_with_host(
            tmp_path, bare_display, notifier_host, ["Courlane.Language=" + language])
        try:
            lang = language.lower()
            want_hint, want_status = not_listening(lang, "127.0.0.1:25", "ListenInUse")
            wait_for(lambda: properties.Get("org.kde.StatusNotifierItem", "ToolTip")[2] == want_hint,
                     what="the hint")  # the icon is there before start-up sets its hint
            labels = menu_labels(menu)
            assert labels[0] == (want_status, False)
            assert [label for label, _ in labels[1:]] == [lang_text(lang, k) for k in MENU_KEYS]
            blue, red = icon_colours(properties)
            assert blue == 0 and red > 50, (blue, red)  # muted, with the badge

            box = wait_for(lambda: program_windows(bare_display), what="the error box")
            assert len(box) == 1
            bare_display.xdotool("windowactivate", "--sync", box[0][0])
            bare_display.xdotool("key", "Return")
            wait_for(lambda: program_windows(bare_display) == [], what="the box to close")
            assert program.proc.poll() is None  # it runs on, and still says so
            assert properties.Get("org.kde.StatusNotifierItem", "ToolTip")[2] == want_hint
        finally:
            assert program.stop()[0] == 0
    finally:
        other.close()


def refused(port=25):
    """The line a client gets from the relay before it is disconnected."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(1000)
            if not chunk:
                break
            data += chunk
        return data.decode()


@pytest.mark.parametrize("language", ["US", "FR"])
def test_a_refusal_gives_one_notice_a_minute_in_the_language_and_a_click_opens_options(
        tmp_path, bare_display, notifier_host, notices, language):
    lang = language.lower()
    program, properties, _ = start_with_host(
        tmp_path, bare_display, notifier_host,
        ["Courlane.Language=" + language, "Server.DirectTunnellingMode=FALSE",
         "Server.ModeTunnelling=TRUE", "Server.TX.Addr=", "Server.TX.Port=25"])
    try:
        wait_for(listening, what="the relay")
        blue, red = icon_colours(properties)
        assert blue > 50 and red == 0, (blue, red)  # listening: the program's own icon
        refusal = lang_text(lang, "ERREUR506")
        assert refusal in refused()
        calls = wait_for(lambda: [c for c in notices.GetCalls() if c[1] == "Notify"],
                         what="the notice")
        assert refusal in refused()  # the mail program tries again at once

        _, _, args = calls[0]
        summary, body = str(args[3]), str(args[4])
        assert summary == lang_text(lang, "NoticeTitle")
        assert body == refusal + "\n" + lang_text(lang, "AdviceFixed")

        # the click: the notice's action; the options window comes, after every notice that
        # the second refusal could have queued
        notices.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us",
                           [dbus.UInt32(1), "default"])  # the server numbers notices from 1
        window = wait_for(lambda: program_windows(bare_display), what="the options window")
        assert window[0][3] > 300
        assert len([c for c in notices.GetCalls() if c[1] == "Notify"]) == 1
    finally:
        assert program.stop()[0] == 0


def test_without_a_tray_the_notice_comes_from_the_notification_service(tmp_path, bare_display,
                                                                         trayless_notices):
    bus, notices = trayless_notices
    program = Program(str(tmp_path / "app"))
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                       "Server.TX.Addr=", "Server.TX.Port=25"])
    program.start(DBUS_SESSION_BUS_ADDRESS=bus.address, **bare_display.env)
    try:
        wid = wait_for(lambda: program_windows(bare_display), what="the window at start")[0][0]
        bare_display.xdotool("windowunmap", "--sync", wid)
        wait_for(listening, what="the relay")
        refusal = lang_text("us", "ERREUR506")
        assert refusal in refused()
        calls = wait_for(lambda: [c for c in notices.GetCalls() if c[1] == "Notify"],
                         what="the notice")
        assert len(calls) == 1
        assert (str(calls[0][2][3]), str(calls[0][2][4])) == (
            lang_text("us", "NoticeTitle"), refusal + "\n" + lang_text("us", "AdviceFixed"))

        # the service tells every program of every click: another program's notice is not ours
        notices.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(99), "default"])
        time.sleep(0.5)
        assert program_windows(bare_display) == []
        notices.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(1), "default"])
        assert wait_for(lambda: program_windows(bare_display), what="Options")[0][0] == wid
    finally:
        assert program.stop()[0] == 0


@pytest.mark.parametrize("capabilities", ["body body-markup", "body"])
def test_a_network_name_reaches_the_notice_as_it_stands(tmp_path, bare_display, capabilities):
    bus = PrivateBus(tmp_path).start()  # the system bus and the session bus in one
    try:
        nm = bus.start_nm()
        nm.set_primary(nm.activate(nm.add_profile("R&D <lab>"), "rd"))
        server, notices = notification_server(bus, bus.connection(), capabilities)
        program = Program(str(tmp_path / "app"))
        program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE"])
        program.start(DBUS_SESSION_BUS_ADDRESS=bus.address, DBUS_SYSTEM_BUS_ADDRESS=bus.address,
                      **bare_display.env)
        try:
            wait_for(listening, what="the relay")
            refusal = lang_text("us", "ERREUR502") + "R&D <lab>"
            assert refusal in refused()
            calls = wait_for(lambda: [c for c in notices.GetCalls() if c[1] == "Notify"],
                             what="the notice")
            body = refusal + "\n" + lang_text("us", "AdviceNetwork")
            # a service that reads markup gets the name escaped, so it shows as it stands
            assert str(calls[0][2][4]) == (html.escape(body, quote=False)
                                           if "body-markup" in capabilities else body)
        finally:
            assert program.stop()[0] == 0
            server.kill()
            server.wait()
    finally:
        bus.stop()


# The first start where automatic mode has no address to work from.

@pytest.fixture
def machine_address():
    """Puts an address on an interface of this namespace and gives the host name it alone, as
    the machine's own lookup and the interface list both see it; takes it away afterwards."""
    added = []

    def put(address):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
        added.append(address)
        write_hosts("127.0.0.1\tlocalhost\n%s\t%s\n" % (address, HOSTNAME))

    yield put
    for address in added:
        subprocess.run(["ip", "addr", "del", address + "/32", "dev", "lo"], check=True)
    write_hosts("127.0.0.1\tlocalhost\n")


@pytest.mark.parametrize("address,explained", [("192.168.7.5", True), ("203.0.113.9", False)])
def test_first_start_explains_the_modes_only_where_automatic_mode_cannot_work(
        tmp_path, tray_display, machine_address, address, explained):
    machine_address(address)
    program = start_program(tmp_path, tray_display, first=True)
    try:
        icon = wait_for(lambda: [w for w in program_windows(tray_display) if w[3] <= 48],
                        what="the icon")
        if explained:
            shown = wait_for(lambda: (lambda w: w if len(w) == 2 else None)(
                [w for w in program_windows(tray_display) if w[0] != icon[0][0]]),
                what="the options window and the notice")
            options = [w for w in shown if w[3:] == (561, 333)]
            assert len(options) == 1, shown
            notice = [w for w in shown if w != options[0]][0]
            assert tray_display.xdotool("getwindowname", notice[0]).stdout.strip() == "Courlane"
            # Cancel (below the notice) closes the window, and the notice with it.
            x, y = options[0][1:3]
            tray_display.xdotool("mousemove", str(x + 521), str(y + 315), "click", "1")
            wait_for(lambda: program_windows(tray_display) == icon,
                     what="the window and its notice to go")
        else:
            time.sleep(1.5)  # give a wrongly shown window the time to appear
            assert program_windows(tray_display) == icon
    finally:
        assert program.stop()[0] == 0
    assert os.path.exists(program.cfg)

    program.start(**tray_display.env)  # a later start is as any other
    try:
        wait_for(listening, what="the relay")
        icon = wait_for(lambda: program_windows(tray_display), what="the icon again")
        time.sleep(1.5)
        assert program_windows(tray_display) == icon
    finally:
        assert program.stop()[0] == 0


def test_sigterm_under_the_first_start_notice_ends_the_program_and_saves(
        tmp_path, tray_display, machine_address):
    machine_address("192.168.7.5")
    program = start_program(tmp_path, tray_display, first=True)
    try:
        wait_for(lambda: len(program_windows(tray_display)) == 3,
                 what="the icon, the options window and the notice")
        os.remove(program.cfg)
        started = time.monotonic()
        program.proc.send_signal(signal.SIGTERM)
        assert program.proc.wait(timeout=10) == 0
        print("ended %.2f s after the signal" % (time.monotonic() - started))
        assert program.read_cfg()[0]["Server.DirectTunnellingMode"] == "TRUE"
    finally:
        program.kill()
