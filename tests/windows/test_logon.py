"""Start at logon under wine: the Run value the program writes starts it from a folder whose
path holds a blank, and a program planted at the path's first word (C:\\Program.exe) does not
start. `wineboot` (without -r, which skips them in wine 8) runs the Run values as a logon does."""

import os
import shutil
import time

import pytest

from conftest import BUILD, RUN_KEY, Program, free_port, wait_port
from test_program import DRIVER, control_id, wait_run_value

MARKER = os.environ.get("COURLANE_WIN_MARKER",
                        os.path.join(BUILD, "tests", "windows", "start_marker.exe"))


def processes_of(path):
    """Linux ids of the wine processes whose command line names path (a Windows path)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if path.lower().encode() in f.read().lower():
                    found.append(int(pid))
        except OSError:
            pass
    return found


@pytest.fixture
def installed(program, wine):
    """courlane.exe in C:\\Program Files\\Courlane Logon Test, start_marker.exe planted as
    C:\\Program.exe; every trace of both gone after the test."""
    folder = os.path.join(wine.program_files, "Courlane Logon Test")
    shutil.rmtree(folder, ignore_errors=True)
    planted = os.path.join(wine.drive_c, "Program.exe")
    shutil.copy2(MARKER, planted)
    p = Program(wine, folder)
    yield p, planted
    p.stop()
    for pid in processes_of(r"C:\Program Files\Courlane Logon Test\courlane.exe"):
        os.kill(pid, 9)
    wine.reg_delete(RUN_KEY, "Courlane")
    for path in (planted, planted + ".ran"):
        if os.path.exists(path):
            os.remove(path)
    shutil.rmtree(folder, ignore_errors=True)


def test_the_run_value_starts_the_program_at_logon_and_nothing_planted(installed, sink):
    program, planted = installed
    port = free_port()
    program.fixed_mode(port, sink.port)
    exe = r"C:\Program Files\Courlane Logon Test\courlane.exe"
    program.start(exe)
    assert wait_port(port), program.output()
    for command in (("check", control_id("CheckBoxRun"), "1"),
                    ("click", control_id("btnValideParam"))):
        code, out = program.wine.run(DRIVER, exe, *command)
        assert code == 0, out
    assert wait_run_value(program.wine, '"%s"' % exe) == '"%s"' % exe
    program.stop()
    end = time.monotonic() + 30
    while wait_port(port, timeout=0.2) and time.monotonic() < end:
        time.sleep(0.2)

    code, out = program.wine.run("wineboot", timeout=300)
    assert code == 0, out
    assert wait_port(port), "not started at logon"
    assert processes_of(exe)
    assert not os.path.exists(planted + ".ran")
