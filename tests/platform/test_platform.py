"""Platform calls that depend on the environment of a whole process: the
installation's Path value, the language of the locale and the instance lock
between processes. Each case runs platform_probe in a process of its own,
since Qt reads the configuration folders and the locale once per process."""

import os
import signal
import subprocess

import pytest

PROBE = os.environ.get("COURLANE_PLATFORM_PROBE", "")
LOCALE_VARS = ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")


@pytest.fixture(autouse=True)
def probe_built():
    assert PROBE, "COURLANE_PLATFORM_PROBE not set"


def run(*args, **env):
    base = {k: v for k, v in os.environ.items() if k not in LOCALE_VARS}
    r = subprocess.run([PROBE, *args], env=dict(base, **env), capture_output=True, text=True,
                       timeout=10, check=True)
    return r.stdout.strip()


@pytest.mark.parametrize("content, expected", [
    ("[General]\nPath=/opt/courlane\n", "/opt/courlane"),
    ("[General]\nPath=/opt/$HOME/%ProgramFiles%/~\n", "/opt/$HOME/%ProgramFiles%/~"),
    ("[General]\nPath=/opt/Caf\u00e9 mail\n", "/opt/Caf\u00e9 mail"),
    ('[General]\nPath="/opt/a, b"\n', "/opt/a, b"),
    ("[General]\nPath=\n", ""),
    ("[General]\nOther=/opt/courlane\n", ""),
    ("[Elsewhere]\nPath=/opt/courlane\n", ""),
    # Unquoted commas make a list, not one text: the program's folder is used.
    ("[General]\nPath=/opt/a,b\n", ""),
    (None, ""),
])
def test_installation_path(tmp_path, content, expected):
    if content is not None:
        (tmp_path / "Courlane").mkdir()
        (tmp_path / "Courlane" / "courlane.conf").write_text(content, encoding="utf-8")
    assert run("install-path", XDG_CONFIG_DIRS=str(tmp_path)) == f"[{expected}]"


def test_installation_path_searches_every_system_config_dir(tmp_path):
    # Desktop sessions often put a folder of their own before /etc/xdg.
    first, second = tmp_path / "session", tmp_path / "xdg"
    (first / "Courlane").mkdir(parents=True)
    (second / "Courlane").mkdir(parents=True)
    (second / "Courlane" / "courlane.conf").write_text("[General]\nPath=/opt/second\n")
    dirs = f"{first}:{second}"
    assert run("install-path", XDG_CONFIG_DIRS=dirs) == "[/opt/second]"
    (first / "Courlane" / "courlane.conf").write_text("[General]\nPath=/opt/first\n")
    assert run("install-path", XDG_CONFIG_DIRS=dirs) == "[/opt/first]"


@pytest.mark.parametrize("env, french", [
    ({"LANG": "fr_FR.UTF-8"}, True),
    ({"LANG": "fr_CA.UTF-8"}, True),
    ({"LANG": "fr_BE@euro"}, True),
    ({"LANG": "en_US.UTF-8"}, False),
    ({"LANG": "de_DE.UTF-8"}, False),
    ({}, False),
    ({"LANG": "C"}, False),
    ({"LANG": "C.UTF-8"}, False),
    ({"LANG": "C", "LANGUAGE": "fr"}, False),
    ({"LANG": "POSIX"}, False),
    ({"LC_ALL": "fr_FR.UTF-8", "LANG": "en_US.UTF-8"}, True),
    ({"LC_ALL": "C", "LANG": "fr_FR.UTF-8"}, False),
    ({"LC_MESSAGES": "fr_FR.UTF-8", "LANG": "en_US.UTF-8"}, True),
    ({"LC_MESSAGES": "en_US.UTF-8", "LANG": "fr_FR.UTF-8"}, False),
    ({"LANG": "en_US.UTF-8", "LANGUAGE": "fr:en"}, True),
])
def test_user_language_is_french(env, french):
    assert run("french", **env) == ("1" if french else "0")


class Holder:
    """A probe process that took (or was refused) the lock."""

    def __init__(self, path, command="lock"):
        self.proc = subprocess.Popen([PROBE, command, str(path)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.child = None
        line = self.proc.stdout.readline().strip()
        if line.startswith("child "):
            self.child = int(line.split()[1])
            line = self.proc.stdout.readline().strip()
        self.state = line

    def kill(self):
        self.proc.kill()
        self.proc.wait()


@pytest.mark.parametrize("command", ["lock", "lock-child"])
def test_instance_lock_between_processes(tmp_path, command):
    path = tmp_path / "VdCourlane.lock"
    first = Holder(path, command)
    holders = [first]
    try:
        assert first.state == "acquired"
        second = Holder(path)
        holders.append(second)
        assert second.state == "busy"
        # A holder killed outright leaves no lock behind, even while a program
        # it launched lives on.
        first.kill()
        third = Holder(path)
        holders.append(third)
        assert third.state == "acquired"
    finally:
        for h in holders:
            if h.proc.poll() is None:
                h.kill()
            if h.child:
                os.kill(h.child, signal.SIGKILL)
