"""courlane-setup.exe under wine: a silent install and a silent uninstall, and what they
change in the prefix (files, Start menu, registry, the hosts line)."""

import os
import shutil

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

    def install(self):
        return self.wine.run(SETUP, "/S")

    def uninstall(self):
        """The silent uninstaller, waited for: started with _?= from a batch file."""
        bat = os.path.join(self.folder, "uninstall.bat")
        with open(bat, "wb") as f:
            f.write(b'"%s\\uninstall.exe" /S _?=%s\r\n' % (INSTALL_DIR.encode(),
                                                          INSTALL_DIR.encode()))
        return self.wine.run("cmd", "/c", windows_path(bat), cwd=self.folder)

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


@pytest.fixture
def installer(hosts, tmp_path):
    if not os.path.exists(SETUP):
        pytest.fail(SETUP + " is missing: build it with scripts/package-windows")
    i = Installer(hosts, str(tmp_path))
    i.clean()
    yield i
    i.clean()


def test_install_and_uninstall(installer):
    wine = installer.wine
    before = b"# wine's own\r\n127.0.0.1\tlocalhost\r\n"
    wine.write_hosts(before)
    assert installer.install()[0] == 0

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

    # The program asked to start at logon from this install: that goes with it.
    wine.run("reg", "add", RUN_KEY, "/v", "Courlane", "/d", INSTALL_DIR + "\\courlane.exe", "/f")
    assert installer.uninstall()[0] == 0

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
], ids=["kept-bytes", "other-address", "already-right", "case-and-comment", "no-file"])
def test_hosts_line(installer, before, installed, edited, after):
    wine = installer.wine
    if before is None:
        os.remove(wine.hosts)
    else:
        wine.write_hosts(before)
    installed = before if installed is None else installed
    after = before if after is None else after

    assert installer.install()[0] == 0
    assert wine.read_hosts() == installed
    with open(wine.hosts, "ab") as f:
        f.write(edited)
    assert installer.uninstall()[0] == 0
    assert wine.read_hosts() == after


def test_setup_refuses_while_the_program_runs(installer, program):
    port = free_port()
    program.fixed_mode(port, free_port())
    program.start()
    assert wait_port(port), program.output()
    assert installer.install()[0] == 5
    assert not os.path.exists(installer.dir)
    assert installer.wine.reg_query(UNINSTALL_KEY, "DisplayName") is None


def test_the_installed_program_reads_its_settings_where_the_install_says(installer, program,
                                                                          sink):
    wine = installer.wine
    assert installer.install()[0] == 0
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
    assert installer.uninstall()[0] == 5
    assert os.path.isfile(os.path.join(installer.dir, "courlane.exe"))
