"""courlane.exe under wine inside private mount, network and UTS namespaces: a private
/etc/hosts and /etc/resolv.conf, the public address on an interface, and a fresh wine prefix
with its own wineserver (wine's sockets live in the server's network namespace).

A test runs a script in namespaces of its own, and reads the JSON object it prints last:
    result = run_in_namespaces(script, arg, ...)
The script, inside:
    private_network(folder, hosts_lines, resolv_lines)
    wine = WinePrefix(folder)
    program, settings = wine.start_program(exe, settings_lines)  # output in wine.output
    ...
    wine.stop(program)
"""

import json
import os
import shutil
import smtplib
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))

from conftest import WINESERVER, Wine, send_mail, windows_path  # noqa: E402
from xvfb import private_x_sockets, start_xvfb  # noqa: E402

PUBLIC = "198.51.100.7"
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def namespaces():
    return "%s %s" % (os.readlink("/proc/self/ns/mnt"), os.readlink("/proc/self/ns/net"))


def run_in_namespaces(script, *args):
    """Runs the Python script with args in new namespaces; the last line it printed, read as
    JSON. Raises AssertionError with its error output when it failed."""
    done = subprocess.run(
        ["unshare", "--mount", "--net", "--uts", "--fork", "/usr/bin/python3", script, *args],
        env=dict(os.environ, COURLANE_OUTER_NAMESPACES=namespaces()),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return json.loads(done.stdout.decode().strip().splitlines()[-1])


def private_network(folder, hosts_lines, resolv_lines=()):
    """Mounts the two files over the system's (in this mount namespace alone) and puts PUBLIC
    on a veth interface; loopback up. Refuses to run outside run_in_namespaces."""
    outer = os.environ.get("COURLANE_OUTER_NAMESPACES", "").split()
    if len(outer) != 2 or any(a == b for a, b in zip(namespaces().split(), outer)):
        raise SystemExit("not inside private mount and network namespaces; refusing to mount")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    private_x_sockets()
    for name, lines, target in (("hosts", hosts_lines, "/etc/hosts"),
                                ("resolv.conf", resolv_lines, "/etc/resolv.conf")):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        subprocess.run(["mount", "--bind", path, target], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "add", "pub0", "type", "veth", "peer", "name", "pub1"],
                   check=True)
    subprocess.run(["ip", "addr", "add", PUBLIC + "/24", "dev", "pub0"], check=True)
    for dev in ("pub0", "pub1"):
        subprocess.run(["ip", "link", "set", dev, "up"], check=True)


def mail_sent(port):
    """Sends the test message through 127.0.0.1:port: True, or what went wrong."""
    try:
        send_mail(port)
        return True
    except (OSError, smtplib.SMTPException) as e:
        return repr(e)


class WinePrefix(Wine):
    """The suite's Wine on a fresh prefix in folder/prefix, booted and with its persistent
    wineserver; with display, on an X server of its own (without one, the program makes no
    tray window)."""

    def __init__(self, folder, display=False):
        self.folder = folder
        self.xvfb = None
        shown = ""  # no display
        if display:
            self.xvfb, shown = start_xvfb()
        super().__init__(os.path.join(folder, "prefix"), shown)
        self.output = os.path.join(folder, "output.txt")
        self.start()

    def start_program(self, exe, settings_lines):
        """A copy of exe in folder/app with its settings file (none for settings_lines None);
        its output goes to self.output. Gives the process and the copy's settings file."""
        app = os.path.join(self.folder, "app")
        os.makedirs(app, exist_ok=True)
        shutil.copy2(exe, os.path.join(app, "courlane.exe"))
        settings = os.path.join(app, "courlane.cfg")
        if settings_lines is not None:
            with open(settings, "wb") as f:
                f.write("".join(line + "\r\n" for line in settings_lines).encode())
        program = self.popen(windows_path(os.path.join(app, "courlane.exe")), out=self.output,
                             cwd=app)
        return program, settings

    @staticmethod
    def windows_path(path):
        return windows_path(path)

    def program_output(self):
        with open(self.output, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def stop(self, program):
        if program.poll() is None:
            program.kill()
        program.wait(30)
        subprocess.run([WINESERVER, "-k"], env=self.env, timeout=60, **QUIET)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(30)
