"""The Windows program and its installer under wine64, driven from Linux.

One wine prefix serves the whole session: WINEPREFIX, else the build's own
(build-windows/wineprefix, made on first use). What a test changes in it (the
hosts file, the registry, Program Files) is put back when the test ends. The
session runs wine on an Xvfb display of its own (the program makes windows),
with the prefix's one wineserver kept running as scripts/wine-run keeps it
(whoever runs the suite kills it with `wineserver -k` when done: .ci/run does).
Every wine process writes to files, never to a pipe of ours: wine's background
services keep the standard handles of the process that started them.
"""

import os
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))

from mail_session import MESSAGE  # noqa: E402
from smtp_sink import SmtpSink  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

# Debian's wine64 package puts its programs in /usr/lib/wine, off PATH.
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
BUILD = os.environ.get("COURLANE_WIN_BUILD", os.path.join(ROOT, "build-windows"))
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def program_path():
    return os.environ.get("COURLANE_WIN_PROGRAM", os.path.join(BUILD, "courlane.exe"))


def windows_path(path):
    """The wine name of a Linux path (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=30.0):
    """True once something accepts on 127.0.0.1:port."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def send_mail(port):
    """MESSAGE from a@client.test to b@dest.test, through 127.0.0.1:port."""
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
        client.sendmail("a@client.test", ["b@dest.test"], MESSAGE)


class Wine:
    """The session's prefix, display and wineserver."""

    def __init__(self, prefix, display):
        self.prefix = prefix
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            # No shortcuts in the Linux menus, no prompts for Mono or Gecko.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree,mshtml=",
            "DISPLAY": display,
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self.drive_c = os.path.join(prefix, "drive_c")
        self.hosts = os.path.join(self.drive_c, "windows", "system32", "drivers", "etc", "hosts")
        self.program_files = os.path.join(self.drive_c, "Program Files")
        self.program_data = os.path.join(self.drive_c, "ProgramData")
        self.start_menu = os.path.join(self.program_data, "Microsoft", "Windows", "Start Menu",
                                       "Programs")

    def start(self):
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            os.makedirs(self.prefix, exist_ok=True)
            subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                           check=True)
            # The server that made the prefix is no persistent one, and no second server
            # starts beside it: it would end with every last program, and a program started
            # while it ends (a silent uninstaller) would now and then fail with exit code 1.
            # It goes (saving the prefix); the persistent one below takes its place.
            subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.Popen([WINESERVER, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(60)
        # The first command starts wine's services, which keep its standard handles.
        self.run("cmd", "/c", "exit", "0")

    def popen(self, *args, out=None, cwd=None):
        """A wine process whose output goes to the file out (or nowhere)."""
        target = open(out, "wb") if out else subprocess.DEVNULL
        try:
            return subprocess.Popen([WINE, *args], env=self.env, cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=target,
                                    stderr=subprocess.STDOUT)
        finally:
            if out:
                target.close()

    def run(self, *args, timeout=120, cwd=None):
        """Runs a wine command to its end; gives (exit code, output text)."""
        with tempfile.NamedTemporaryFile(prefix="wine-out-") as out:
            proc = self.popen(*args, out=out.name, cwd=cwd)
            try:
                code = proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise
            with open(out.name, "rb") as f:
                return code, f.read().decode("utf-8", errors="replace")

    def reg_query(self, key, value):
        """The data of a registry value as `reg query` shows it, or None when absent."""
        code, out = self.run("reg", "query", key, "/v", value)
        if code != 0:
            return None
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == value.lower() and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def reg_delete(self, key, value=None):
        args = ["reg", "delete", key] + (["/v", value] if value else []) + ["/f"]
        self.run(*args)

    def unix_path(self, path):
        """The Linux path of a path on the prefix's drive C:."""
        assert path[:3].upper() == "C:\\", path
        return os.path.join(self.drive_c, *path[3:].split("\\"))

    def temp_folder(self):
        """The Linux path of the prefix user's temporary folder (%TEMP%)."""
        code, out = self.run("cmd", "/c", "echo", "%TEMP%")
        assert code == 0, out
        return self.unix_path(out.strip())

    def read_hosts(self):
        with open(self.hosts, "rb") as f:
            return f.read()

    def write_hosts(self, data):
        with open(self.hosts, "wb") as f:
            f.write(data)


@pytest.fixture(scope="session")
def wine():
    if not os.access(WINE, os.X_OK):
        pytest.fail(WINE + " is missing (scripts/deps windows installs wine64)")
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is missing (scripts/deps windows installs it)")
    xvfb, display = start_xvfb("1280x800x24")
    w = Wine(os.environ.get("WINEPREFIX", os.path.join(BUILD, "wineprefix")), display)
    w.start()
    yield w
    xvfb.terminate()
    xvfb.wait(10)


@pytest.fixture
def hosts(wine):
    """The prefix's hosts file, given back byte for byte after the test."""
    saved = wine.read_hosts() if os.path.exists(wine.hosts) else None
    yield wine
    if saved is None:
        if os.path.exists(wine.hosts):
            os.remove(wine.hosts)
    else:
        wine.write_hosts(saved)


class Program:
    """courlane.exe copied into a folder of its own, its settings file beside it."""

    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = folder
        os.makedirs(folder)
        self.exe = os.path.join(folder, "courlane.exe")
        shutil.copy2(program_path(), self.exe)
        self.cfg = os.path.join(folder, "courlane.cfg")
        self.procs = []

    def write_cfg(self, lines):
        with open(self.cfg, "wb") as f:
            f.write(b"".join(l.encode() + b"\r\n" for l in lines))

    def fixed_mode(self, listen_port, upstream_port):
        self.write_cfg(["Server.Listen.Addr=127.0.0.1", "Server.Listen.Port=%d" % listen_port,
                        "Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                        "Server.TX.Addr=127.0.0.1", "Server.TX.Port=%d" % upstream_port,
                        "Courlane.Language=US"])

    def start(self, exe=None):
        """Starts one more instance (of exe, a Windows path, when given); its output goes to
        a file in the program's folder."""
        log = os.path.join(self.folder, "output-%d.txt" % len(self.procs))
        proc = self.wine.popen(exe or windows_path(self.exe), out=log, cwd=self.folder)
        self.procs.append(proc)
        return proc

    def output(self, index=0):
        with open(os.path.join(self.folder, "output-%d.txt" % index), "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(30)


@pytest.fixture
def program(wine, hosts, tmp_path):
    """The program in a folder of its own; no installation setting may move its settings."""
    if not os.path.exists(program_path()):
        pytest.fail(program_path() + " is missing: build it with scripts/build-windows")
    wine.reg_delete(r"HKLM\Software\Courlane")
    p = Program(wine, str(tmp_path / "app"))
    yield p
    p.stop()
    wine.reg_delete(RUN_KEY, "Courlane")


@pytest.fixture
def sink():
    """An SMTP server on 127.0.0.1 that records what it receives (tests/peers)."""
    with SmtpSink() as s:
        yield s
