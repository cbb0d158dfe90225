"""End-to-end tests of the real program.

The whole session runs in private mount, network and host-name namespaces: the
program binds port 25 and rewrites /etc/hosts, so /etc/hosts and
/etc/resolv.conf are bind-mounted from temporary files and only this session's
loopback exists. Without root (or without namespaces) every test skips.
"""

import ctypes
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))

from xvfb import private_x_sockets  # noqa: E402

CLONE_NEWNS = 0x00020000
CLONE_NEWUTS = 0x04000000
CLONE_NEWNET = 0x40000000
HOSTNAME = "mailpc"  # must not hold "courlane": the alias would take its hosts line
PUBLIC_ADDRESS = "198.51.100.7"  # the machine's public address, on an interface of its own

_ns_error = None
_ns_dir = None


def _enter_namespaces():
    """Unshares and lays the private /etc files; returns an error text or None."""
    global _ns_dir
    if os.geteuid() != 0:
        return "needs root for private namespaces"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0:
        return "unshare failed: " + os.strerror(ctypes.get_errno())
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    private_x_sockets()
    _ns_dir = tempfile.mkdtemp(prefix="courlane-ns-")
    for name in ("hosts", "resolv.conf"):
        path = os.path.join(_ns_dir, name)
        with open(path, "w") as f:
            f.write("")
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
        if os.stat("/etc/" + name).st_ino != os.stat(path).st_ino:
            return "bind mount of /etc/%s did not take" % name
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    socket.sethostname(HOSTNAME)
    return None


def pytest_configure(config):
    global _ns_error
    _ns_error = _enter_namespaces()


def pytest_collection_modifyitems(config, items):
    if _ns_error:
        for item in items:
            item.add_marker(pytest.mark.skip(reason=_ns_error))


def program_path():
    path = os.environ.get("COURLANE_PROGRAM")
    if not path:
        path = os.path.join(os.path.dirname(__file__), "..", "..", "build", "courlane")
    return os.path.abspath(path)


def write_hosts(text):
    with open("/etc/hosts", "w", newline="") as f:
        f.write(text)


def debian_hosts(*lines):
    """A hosts file as the Debian installer writes it, the host name on 127.0.1.1, and lines."""
    return "127.0.0.1\tlocalhost\n127.0.1.1\t%s\n" % HOSTNAME + "".join(l + "\n" for l in lines)


def read_hosts():
    with open("/etc/hosts", "rb") as f:
        return f.read()


def wait_port(host, port, timeout=10.0):
    """True once something accepts on host:port."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection((host, port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Program:
    """The program copied into its own folder, with its own home and runtime dirs."""

    def __init__(self, root):
        self.root = root
        self.folder = os.path.join(root, "app")
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, "courlane")
        shutil.copy2(program_path(), self.exe)
        self.cfg = os.path.join(self.folder, "courlane.cfg")
        for d in ("home", "config", "runtime", "xdgdirs"):
            os.makedirs(os.path.join(root, d))
        os.chmod(os.path.join(root, "runtime"), 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(root, "home"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
            "XDG_CONFIG_DIRS": os.path.join(root, "xdgdirs"),
            "LANG": "C",
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-bus"),
        }
        if "TSAN_OPTIONS" in os.environ:  # a ThreadSanitizer run: its options and suppressions
            self.env["TSAN_OPTIONS"] = os.environ["TSAN_OPTIONS"]
        self.proc = None
        self.prefix = []  # run through this command (another user), if any
        self.window_host = False  # the window host runs instead of the program

    def set_install_path(self, folder):
        """The installation's Path setting, which places the settings file in folder."""
        conf = os.path.join(self.env["XDG_CONFIG_DIRS"], "Courlane")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "courlane.conf"), "w") as f:
            f.write("[General]\nPath=%s/\n" % folder)
        self.cfg = os.path.join(folder, "courlane.cfg")

    def write_cfg(self, lines):
        with open(self.cfg, "wb") as f:
            f.write(b"".join(l.encode() + b"\r\n" for l in lines))

    def read_cfg(self):
        """The settings file as a dict of key to value, and its raw bytes."""
        with open(self.cfg, "rb") as f:
            raw = f.read()
        values = {}
        for line in raw.split(b"\r\n"):
            if line:
                k, _, v = line.partition(b"=")
                values[k.decode()] = v.decode()
        return values, raw

    def holds_lock(self):
        """True while a running copy holds the instance lock of this program's user."""
        try:
            fd = os.open(os.path.join(self.env["XDG_RUNTIME_DIR"], "VdCourlane.lock"),
                         os.O_RDONLY)
        except FileNotFoundError:
            return False
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        finally:
            os.close(fd)  # a lock this probe took goes with the descriptor
        return False

    def use_window_host(self):
        """Runs the window host (tests/e2e/soak_host.cpp) in place of the program from now
        on: the program's window and relay, worked through command()."""
        host = os.environ.get("COURLANE_SOAK_HOST")
        if not host:
            pytest.skip("COURLANE_SOAK_HOST (path of soak_host) not set")
        shutil.copyfile(host, self.exe)  # the same file: its owner and mode stay
        self.window_host = True

    def command(self, *fields):
        """One command to the window host ("ok", "show", "type", edit, text, ...); gives
        its answer: "done", or "missing" for an edit or grid row that is not there."""
        self.proc.stdin.write(("\t".join(fields) + "\n").encode())
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().strip()

    def server_once_listed(self, connection, host, timeout=20):
        """Types host into the connection's grid row as soon as the window lists it: the
        phone book is read once the window is open, and its rows come after. False when the
        row never came."""
        end = time.monotonic() + timeout
        while self.command("server", connection, host) == "missing":
            if time.monotonic() > end:
                return False
            time.sleep(0.05)
        return True

    def start(self, **env):
        e = dict(self.env)
        e.update(env)
        stdin = subprocess.PIPE if self.window_host else subprocess.DEVNULL
        self.proc = subprocess.Popen(self.prefix + [self.exe], env=e, stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return self.proc

    def stop(self, timeout=15):
        """SIGTERM, then the exit code, standard output and standard error."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def program(tmp_path):
    write_hosts("127.0.0.1\tlocalhost\n")
    p = Program(str(tmp_path))
    yield p
    p.kill()


@pytest.fixture
def public_address():
    """PUBLIC_ADDRESS up on an interface of the session's namespace, as on a machine whose
    card holds its public address. A veth pair: not every kernel has dummy interfaces."""
    subprocess.run(["ip", "link", "add", "pub0", "type", "veth", "peer", "name", "pub1"],
                   check=True)
    try:
        subprocess.run(["ip", "addr", "add", PUBLIC_ADDRESS + "/24", "dev", "pub0"], check=True)
        for dev in ("pub0", "pub1"):
            subprocess.run(["ip", "link", "set", dev, "up"], check=True)
        yield PUBLIC_ADDRESS
    finally:
        subprocess.run(["ip", "link", "del", "pub0"], check=False)
