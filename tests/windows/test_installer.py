"""courlane-setup.exe under wine: a silent install and a silent uninstall, and what they
change in the prefix (files, Start menu, registry, the hosts line)."""

import os
import shutil
import signal
import time

import pytest

from conftest import BUILD, MESSAGE, RUN_KEY, free_port, send_mail, wait_port, windows_path

SETUP = os.environ.get("COURLANE_WIN_SETUP", os.path.join(BUILD, "courlane-setup.exe"))
VERSION = os.environ.get("COURLANE_VERSION")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Courlane"
SETTINGS_KEY = r"HKLM\Software\Courlane\courlane"
INSTALL_DIR = r"C:\Program Files\Courlane"
LINE = b"127.0.0.1\tcourlane\r\n"


class Installer:
    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = folder
        self.dir = os.path.join(wine.program_files, "Courlane")
        self.shortcut = os.path.join(wine.start_menu, "Courlane.lnk")
        self.temp = wine.temp_folder()

    def log(self, name):
        """The log that the setup or the uninstaller left in the temporary folder."""
        path = os.path.join(self.temp, name + ".log")
        if not os.path.exists(path):
            return "(no %s.log)" % name
        with open(path, "rb") as f:
            return "%s.log:\n%s" % (name, f.read().decode("cp1252", errors="replace"))

    def install(self):
        """The silent setup: (exit code, its output and its log)."""
        code, out = self.wine.run(SETUP, "/S")
        return code, out + self.log("courlane-setup")

    def uninstall_command(self):
        """The silent uninstaller, waited for: started with _?= from a batch file."""
        bat = os.path.join(self.folder, "uninstall.bat")
        with open(bat, "wb") as f:
            f.write(b'"%s\\uninstall.exe" /S _?=%s\r\n' % (INSTALL_DIR.encode(),
                                                          INSTALL_DIR.encode()))
        return "cmd", "/c", windows_path(bat)

    def uninstall(self):
        """(exit code, the output and the log of the silent uninstaller)."""
        code, out = self.wine.run(*self.uninstall_command(), cwd=self.folder)
        return code, out + self.log("courlane-uninstall")

    def clean(self):
        """Whatever a test left of an install."""
        if os.path.exists(os.path.join(self.dir, "uninstall.exe")):
            self.uninstall()
        if os.path.isdir(self.dir):
            for name in os.listdir(self.dir):
                os.remove(os.path.join(self.dir, name))
            os.rmdir(self.dir)
        if os.path.exists(self.shortcut):
            os.remove(self.shortcut)
        shutil.rmtree(os.path.join(self.wine.program_data, "Courlane"), ignore_errors=True)
        self.wine.reg_delete(UNINSTALL_KEY)
        self.wine.reg_delete(r"HKLM\Software\Courlane")


def hosts_text(size):
    """A hosts file of about size bytes, many lines, LF and CR LF ends."""
    lines, total, i = [], 0, 0
    while total < size:
        line = b"10.%d.%d.%d\thost-%d.example.test alias-%d\r\n" % (
            i >> 16 & 255, i >> 8 & 255, i & 255, i, i)
        if i % 7 == 0:
            line = line[:-2] + b"\n"
        lines.append(line)
        total += len(line)
        i += 1
    return b"".join(lines)


HOSTS_4MB = hosts_text(4 << 20)


@pytest.fixture
def installer(hosts, tmp_path):
    if not os.path.exists(SETUP):
        pytest.fail(SETUP + " is missing: build it with scripts/package-windows")
    i = Installer(hosts, str(tmp_path))
    i.clean()
    yield i
    i.clean()


@pytest.mark.parametrize("run_value", ['"%s\\courlane.exe"' % INSTALL_DIR,
                                       INSTALL_DIR + "\\courlane.exe"],
                         ids=["quoted", "bare"])
def test_install_and_uninstall(installer, run_value):
    wine = installer.wine
    before = b"# wine's own\r\n127.0.0.1\tlocalhost\r\n"
    wine.write_hosts(before)
    code, log = installer.install()
    assert code == 0, log

    assert os.path.isfile(os.path.join(installer.dir, "courlane.exe"))
    assert os.path.isfile(os.path.join(installer.dir, "uninstall.exe"))
    assert os.path.isfile(installer.shortcut)
    assert wine.reg_query(UNINSTALL_KEY, "DisplayName") == "Courlane"
    if VERSION:
        assert wine.reg_query(UNINSTALL_KEY, "DisplayVersion") == VERSION
    assert wine.reg_query(UNINSTALL_KEY, "UninstallString") == '"%s\\uninstall.exe"' % INSTALL_DIR
    assert wine.reg_query(SETTINGS_KEY, "Path") == "C:\\ProgramData\\Courlane\\"
    assert os.path.isdir(os.path.join(wine.program_data, "Courlane"))
    assert wine.read_hosts() == before + LINE

    # The program asked to start at logon from this install, in the form the program
    # writes or in the one earlier versions wrote: that goes with it.
    wine.run("reg", "add", RUN_KEY, "/v", "Courlane", "/d", run_value, "/f")
    assert wine.reg_query(RUN_KEY, "Courlane") == run_value
    code, log = installer.uninstall()
    assert code == 0, log

    # The uninstaller cannot remove itself when run with _?=; the rest is gone.
    assert not os.path.exists(os.path.join(installer.dir, "courlane.exe"))
    assert not os.path.exists(installer.shortcut)
    assert wine.reg_query(UNINSTALL_KEY, "DisplayName") is None
    assert wine.reg_query(SETTINGS_KEY, "Path") is None
    assert wine.reg_query(RUN_KEY, "Courlane") is None
    assert wine.read_hosts() == before


@pytest.mark.parametrize("before, installed, edited, after", [
    # A last line without its end, LF line ends and 8-bit text stay as they are; a line
    # written after the install's stays at uninstall.
    (b"127.0.0.1 localhost\n\xe9t\xe9 caf\xe9",
     b"127.0.0.1 localhost\n\xe9t\xe9 caf\xe9\r\n" + LINE,
     b"10.0.0.4 mailhub\r\n",
     b"127.0.0.1 localhost\n\xe9t\xe9 caf\xe9\r\n10.0.0.4 mailhub\r\n"),
    # A line that names courlane already, right or not, is the administrator's.
    (b"10.0.0.9 courlane mail\r\n", None, b"", None),
    (b"# first\r\n127.0.0.1\tcourlane\r\n", None, b"", None),
    # Other letter case, or courlane in a comment, does not name it: the line is added.
    (b"127.0.0.1 Courlane # courlane\r\n", b"127.0.0.1 Courlane # courlane\r\n" + LINE, b"",
     None),
    # No hosts file: the install makes one.
    (None, LINE, b"", b""),
    # A large file, every byte of it kept both ways.
    (HOSTS_4MB, HOSTS_4MB + LINE, b"", None),
    # Saved by an editor as UTF-16, or behind a UTF-8 mark: the line goes in in that encoding.
    (b"\xff\xfe" + "127.0.0.1 localhost\r\n".encode("utf-16-le"),
     b"\xff\xfe" + ("127.0.0.1 localhost\r\n" + LINE.decode()).encode("utf-16-le"), b"", None),
    (b"\xef\xbb\xbf127.0.0.1\tcourlane\r\n", None, b"", None),
], ids=["kept-bytes", "other-address", "already-right", "case-and-comment", "no-file", "4mb",
        "utf-16", "utf-8-mark-right"])
def test_hosts_line(installer, before, installed, edited, after):
    wine = installer.wine
    if before is None:
        os.remove(wine.hosts)
    else:
        wine.write_hosts(before)
    installed = before if installed is None else installed
    after = before if after is None else after

    code, log = installer.install()
    assert code == 0, log
    assert wine.read_hosts() == installed, log
    with open(wine.hosts, "ab") as f:
        f.write(edited)
    code, log = installer.uninstall()
    assert code == 0, log
    assert wine.read_hosts() == after, log


def kill_processes(prefix, names):
    """SIGKILL to every wine process of the prefix whose command line names one of names
    (the processes of other prefixes on the machine are not ours); gives how many."""
    mine = b"WINEPREFIX=" + os.fsencode(prefix)
    killed = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().lower()
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if mine in environ and any(name in cmdline for name in names):
            try:
                os.kill(int(pid), signal.SIGKILL)
                killed += 1
            except OSError:
                pass
    return killed


def test_an_uninstall_stopped_at_any_moment_leaves_the_hosts_file_whole(installer):
    wine = installer.wine
    before = hosts_text(1 << 20)
    installed = before + LINE

    def install():
        installer.clean()
        wine.write_hosts(before)
        code, log = installer.install()
        assert code == 0, log
        assert wine.read_hosts() == installed, log

    # A whole uninstall, watched: when the file changes and when it ends set the moments at
    # which the next ones are stopped, from well before the change to its end.
    install()
    start = time.monotonic()
    proc = wine.popen(*installer.uninstall_command(), cwd=installer.folder)
    changed = None
    while proc.poll() is None:
        if changed is None and os.path.getsize(wine.hosts) != len(installed):
            changed = time.monotonic() - start
        time.sleep(0.002)
    length = time.monotonic() - start
    log = installer.log("courlane-uninstall")
    assert proc.returncode == 0 and wine.read_hosts() == before, log
    first = 0.7 * (changed or length)

    # From well before the change to well after the end (a later run may be slower).
    seen, stopped = set(), 0
    for moment in range(10):
        install()
        proc = wine.popen(*installer.uninstall_command(), cwd=installer.folder)
        time.sleep(first + (2 * length - first) * moment / 9)
        stopped += kill_processes(wine.prefix, [b"uninstall.exe", b"courlane-hosts.exe"]) > 0
        proc.kill()
        proc.wait(30)
        data = wine.read_hosts()
        assert data in (before, installed), "moment %d: %d bytes\n%s" % (
            moment, len(data), installer.log("courlane-uninstall"))
        seen.add(data == before)
    # Some uninstalls were stopped while they ran, and some took the line back first.
    assert stopped > 0 and True in seen, (stopped, seen, changed, length)


def test_setup_refuses_while_the_program_runs(installer, program):
    port = free_port()
    program.fixed_mode(port, free_port())
    program.start()
    assert wait_port(port), program.output()
    code, log = installer.install()
    assert code == 5, log
    assert not os.path.exists(installer.dir)
    assert installer.wine.reg_query(UNINSTALL_KEY, "DisplayName") is None


def test_the_installed_program_reads_its_settings_where_the_install_says(installer, program,
                                                                          sink):
    wine = installer.wine
    code, log = installer.install()
    assert code == 0, log
    # The settings of every user, in the folder the install named.
    folder = os.path.join(wine.program_data, "Courlane")
    port = free_port()
    program.cfg = os.path.join(folder, "courlane.cfg")
    program.fixed_mode(port, sink.port)
    program.start(INSTALL_DIR + "\\courlane.exe")
    assert wait_port(port), program.output()
    send_mail(port)
    assert sink.wait_messages(1)[0].content == MESSAGE
    # Nothing is taken away from under the running program.
    code, log = installer.uninstall()
    assert code == 5, log
    assert os.path.isfile(os.path.join(installer.dir, "courlane.exe"))
