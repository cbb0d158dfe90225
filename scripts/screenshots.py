#!/usr/bin/python3
"""Takes the README's pictures from the real program (see scripts/screenshots).

Runs inside private mount, network and host-name namespaces: /etc/hosts and
/etc/resolv.conf are bind-mounted from empty temporary files, the relay listens
on this namespace's own loopback, and a small upstream on 127.0.0.1:2525 lets
two mail connections stay open so that the tray hint counts them. In each
language it also shows what goes wrong: a connection refused in automatic mode
(this namespace has no public address) and its notice, and port 25 held by
another program (the box, then the icon and hint that say the relay is not
listening).
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, DOCS, OUTER_NET = sys.argv[1], sys.argv[2], sys.argv[3]
WIDTH, HEIGHT = 900, 780
UPSTREAM = ("127.0.0.1", 2525)
PROGRAMS = []  # every program started, ended at the last


def private_etc(root):
    """Bind-mounts empty hosts and resolv.conf files; refuses to run outside a private namespace."""
    if os.readlink("/proc/self/ns/net") == OUTER_NET:
        sys.exit("screenshots: not in a private network namespace; run scripts/screenshots")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for name in ("hosts", "resolv.conf"):
        path = os.path.join(root, name)
        open(path, "w").close()
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
        if os.stat("/etc/" + name).st_ino != os.stat(path).st_ino:
            sys.exit("screenshots: the bind mount of /etc/%s did not take" % name)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    socket.sethostname("mailpc")


def upstream():
    """An SMTP greeting that keeps each connection open until the client leaves."""
    server = socket.create_server(UPSTREAM)

    def serve(conn):
        with conn:
            conn.sendall(b"220 upstream.example ESMTP ready\r\n")
            while conn.recv(1024):
                pass

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def wait_for(what, check, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    sys.exit("screenshots: timed out waiting for " + what)


class Desktop:
    """Xvfb with a painted background and trayer docked at the bottom right."""

    def __init__(self, root):
        self.root = root
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp", "-noreset",
             "-displayfd", str(write)], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.tray = None
        try:
            self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display,
                        "HOME": os.path.join(root, "home")}
            background = os.path.join(root, "background.png")
            self.run("convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "gradient:#6d8fb5-#2f4563",
                     background)
            # display sets the root window's picture, then exits with 1 all the same
            subprocess.run(["display", "-window", "root", background], env=self.env,
                           capture_output=True)
            self.tray = subprocess.Popen(
                ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                 "--height", "28", "--transparent", "true", "--tint", "0x1d2735", "--alpha", "40",
                 "--SetDockType", "true"], env=self.env, stderr=subprocess.DEVNULL)
            self.tray_window = wait_for("the tray", lambda: self.search("--class", "trayer"))[0]
        except BaseException:
            self.close()
            raise

    def run(self, *cmd):
        return subprocess.run(cmd, env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def search(self, *terms):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", *terms], env=self.env,
                             capture_output=True, text=True).stdout
        return out.split()

    def geometry(self, window):
        """x, y, width, height of a window on the screen."""
        values = {}
        for line in self.run("xdotool", "getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def icon_centre(self):
        x, y, w, h = self.geometry(self.tray_window)
        return x + w - h // 2, y + h // 2

    def shoot(self, name, box):
        """Saves the part of the screen inside box (x, y, width, height) as docs/name."""
        x, y, w, h = box
        x, y = max(0, x), max(0, y)
        w, h = min(w, WIDTH - x), min(h, HEIGHT - y)
        full = os.path.join(self.root, "screen.png")
        self.run("import", "-window", "root", full)
        self.run("convert", full, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                 os.path.join(DOCS, name))
        print("saved docs/" + name)

    def close(self):
        for p in (self.tray, self.xvfb):
            if p:
                p.terminate()
                p.wait()


class Courlane:
    """The program in a folder of its own, with its settings file beside it: in fixed mode to
    the upstream, or in automatic mode; listens says whether its relay can start."""

    def __init__(self, root, desktop, language, automatic=False, listens=True):
        self.desktop = desktop
        folder = os.path.join(root, "app-%s-%s-%s" % (language, automatic, listens))
        os.makedirs(folder)
        exe = os.path.join(folder, "courlane")
        shutil.copy2(PROGRAM, exe)
        lines = ["Courlane.Language=" + language,
                 "Server.DirectTunnellingMode=%s" % ("TRUE" if automatic else "FALSE"),
                 "Server.ModeTunnelling=TRUE",
                 "Server.TX.Addr=%s" % UPSTREAM[0], "Server.TX.Port=%d" % UPSTREAM[1],
                 "RAS.Provider.Home.SMTP=smtp.home.example", "RAS.Provider.Home.Port=25",
                 "RAS.Provider.Office VPN.SMTP=mail.office.example",
                 "RAS.Provider.Office VPN.Port=587"]
        with open(os.path.join(folder, "courlane.cfg"), "wb") as f:
            f.write(b"".join(l.encode() + b"\r\n" for l in lines))
        env = dict(desktop.env)
        for name in ("home", "config", "runtime", "xdgdirs"):
            os.makedirs(os.path.join(folder, name))
        os.chmod(os.path.join(folder, "runtime"), 0o700)
        env.update({"HOME": os.path.join(folder, "home"),
                    "XDG_CONFIG_HOME": os.path.join(folder, "config"),
                    "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
                    "XDG_CONFIG_DIRS": os.path.join(folder, "xdgdirs"),
                    "LANG": "C.UTF-8",
                    "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(folder, "no-bus")})
        self.proc = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL)
        PROGRAMS.append(self.proc)
        if listens:
            wait_for("the relay", lambda: self.connect(probe=True))
        # the icon docks into the tray, which then grows to hold it
        wait_for("the tray icon", lambda: desktop.geometry(desktop.tray_window)[2] >= 20)
        time.sleep(1.0)
        self.clients = []

    def refused(self):
        """A mail client that the relay refuses; gives the line it got."""
        with socket.create_connection(("127.0.0.1", 25), timeout=20) as s:
            return s.recv(1000)

    def notice(self):
        """The notice's balloon beside the icon, once it shows."""
        d = self.desktop
        return wait_for("the notice", lambda: [w for w in d.search("--class", "courlane")
                                               if d.geometry(w)[2] > 120])[0]

    def connect(self, probe=False):
        try:
            s = socket.create_connection(("127.0.0.1", 25), timeout=2)
        except OSError:
            return None
        if probe:
            s.close()
            return True
        greeting = s.recv(100)
        if not greeting.startswith(b"220 upstream"):
            sys.exit("screenshots: the relay did not reach the upstream: %r" % greeting)
        self.clients.append(s)
        return s

    def menu(self):
        """Opens the tray menu with a click on the icon; gives its window's geometry."""
        d = self.desktop
        x, y = d.icon_centre()
        d.run("xdotool", "mousemove", str(x), str(y), "click", "1")
        window = wait_for("the menu", lambda: [w for w in d.search("--class", "courlane")
                                               if d.geometry(w)[2] < 600 and
                                               80 < d.geometry(w)[3] < 400])[0]
        time.sleep(0.5)
        return d.geometry(window)

    def shoot_menu(self, name):
        """Opens the menu, saves it with the tray under it as docs/name, and closes it."""
        mx, my, mw, mh = self.menu()
        self.desktop.shoot(name, (mx - 16, my - 16, WIDTH - mx + 16, HEIGHT - my + 16))
        self.desktop.run("xdotool", "key", "Escape")

    def shoot_options(self, suffix):
        """The options window at its first size, then larger."""
        options = self.choose(0)
        shoot_window(self.desktop, "options-%s.png" % suffix, options)
        shoot_larger(self.desktop, "options-large-%s.png" % suffix, options)

    def choose(self, row):
        """Opens the menu and picks its item at row (0 the first) with the keyboard."""
        self.menu()
        self.desktop.run("xdotool", "key", *(["Down"] * (row + 1)), "Return")
        self.desktop.run("xdotool", "mousemove", "0", "0")
        return wait_for("the options window",
                        lambda: self.desktop.search("--name", "^Courlane$"))[0]

    def stop(self):
        for s in self.clients:
            s.close()
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


def shoot_window(desktop, name, window):
    time.sleep(0.8)
    x, y, w, h = desktop.geometry(window)
    desktop.shoot(name, (x - 12, y - 12, w + 24, h + 24))


def shoot_hint(desktop, name, width):
    """The hint of the icon, with the pointer resting on it."""
    x, y = desktop.icon_centre()
    desktop.run("xdotool", "mousemove", str(x), str(y))
    time.sleep(2.0)  # the hint appears after the pointer rests
    desktop.shoot(name, (WIDTH - width, HEIGHT - 64, width, 64))


def resizable(desktop, window):
    """False when the window asks for one size only (its least and largest the same)."""
    hints = desktop.run("xprop", "-id", window, "WM_NORMAL_HINTS")
    least = re.search(r"minimum size: (\d+) by (\d+)", hints)
    most = re.search(r"maximum size: (\d+) by (\d+)", hints)
    return not (least and most and least.groups() == most.groups())


def shoot_larger(desktop, name, window, size=(700, 720)):
    """The window made larger, where it lets itself be resized; then its size as before."""
    if not resizable(desktop, window):
        print("screenshots: the options window keeps its size; no docs/" + name)
        return
    x, y, w, h = desktop.geometry(window)
    desktop.run("xdotool", "windowsize", "--sync", window, str(size[0]), str(size[1]))
    desktop.run("xdotool", "windowmove", "--sync", window, str((WIDTH - size[0]) // 2),
                str((HEIGHT - size[1]) // 2 - 20))
    shoot_window(desktop, name, window)
    desktop.run("xdotool", "windowsize", "--sync", window, str(w), str(h))
    desktop.run("xdotool", "windowmove", "--sync", window, str(x), str(y))


def shoot_trouble(root, desktop, language, suffix):
    """A refusal's notice, then port 25 held by another program: the box, the icon and hint."""
    refusing = Courlane(root, desktop, language, automatic=True)
    line = refusing.refused()
    if not line.strip():
        sys.exit("screenshots: the relay did not refuse the client")
    x, y, w, h = desktop.geometry(refusing.notice())
    desktop.shoot("notice-%s.png" % suffix, (x - 16, y - 16, WIDTH - x + 16, HEIGHT - y + 16))
    refusing.stop()

    holder = socket.create_server(("127.0.0.1", 25))
    try:
        blocked = Courlane(root, desktop, language, listens=False)
        box = wait_for("the error box", lambda: desktop.search("--name", "^Courlane$"))[0]
        shoot_window(desktop, "bind-error-%s.png" % suffix, box)
        desktop.run("xdotool", "windowfocus", "--sync", box, "key", "Return")
        shoot_hint(desktop, "tray-not-listening-%s.png" % suffix, 560)
        blocked.shoot_menu("tray-menu-not-listening-%s.png" % suffix)
        blocked.stop()
    finally:
        holder.close()


def main():
    os.makedirs(DOCS, exist_ok=True)
    root = tempfile.mkdtemp(prefix="courlane-shots-")
    private_etc(root)
    upstream()
    desktop = None
    try:
        desktop = Desktop(root)
        english = Courlane(root, desktop, "US")
        english.connect()
        english.connect()
        shoot_hint(desktop, "tray-hint.png", 250)
        english.shoot_menu("tray-menu.png")
        english.shoot_options("en")
        shoot_window(desktop, "about-en.png", english.choose(1))
        english.stop()

        french = Courlane(root, desktop, "FR")
        french.shoot_menu("tray-menu-fr.png")
        french.shoot_options("fr")
        french.stop()

        shoot_trouble(root, desktop, "US", "en")
        shoot_trouble(root, desktop, "FR", "fr")
    finally:
        for proc in PROGRAMS:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if desktop:
            desktop.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
