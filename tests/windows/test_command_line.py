"""courlane.exe --help, --version and unknown arguments, from a command prompt: the text, the
exit code, and nothing started, written or listened on."""

import os

import pytest

from conftest import ROOT, RUN_KEY, free_port, wait_port, windows_path
from test_program import DRIVER


def texts(language):
    with open(os.path.join(ROOT, "src", "appcore", "lang", language + ".txt"),
              encoding="utf-8") as f:
        table = dict(line.partition("=")[::2] for line in f.read().splitlines())
    usage = "".join(table["Usage%d" % n] + "\r\n" for n in range(1, 5))
    return table, usage


US, US_USAGE = texts("us")
VERSION = "Courlane %s\r\n" % os.environ.get("COURLANE_VERSION", "1.0.0.0")


@pytest.mark.parametrize("args, code, output", [
    (["--help"], 0, US_USAGE),
    (["--version"], 0, VERSION),
    (["--version", "--help"], 0, VERSION),
    (["--verbose"], 2, US["UsageError1"] + " '--verbose'\r\n" + US_USAGE),
    (["--help", "/S"], 2, US["UsageError1"] + " '/S'\r\n" + US_USAGE),
])
def test_command_line_answers_from_a_prompt_and_touches_nothing(program, args, code, output):
    port = free_port()
    program.write_cfg(["Server.Listen.Addr=127.0.0.1", "Server.Listen.Port=%d" % port,
                       "Server.DirectTunnellingMode=FALSE", "Courlane.Language=US"])
    with open(program.cfg, "rb") as f:
        cfg = f.read()
    hosts = program.wine.read_hosts()
    # cmd waits for the program, and its exit code is the command's.
    got = program.wine.run("cmd", "/c", "courlane.exe", *args, cwd=program.folder, timeout=60)
    assert got == (code, output)
    assert sorted(os.listdir(program.folder)) == ["courlane.cfg", "courlane.exe"]
    with open(program.cfg, "rb") as f:
        assert f.read() == cfg
    assert program.wine.read_hosts() == hosts
    assert program.wine.reg_query(RUN_KEY, "Courlane") is None
    assert not wait_port(port, timeout=1)


@pytest.mark.parametrize("args, code, text", [
    (["--version"], 0, VERSION),
    (["--bogus"], 2, US["UsageError1"] + " '--bogus'\r\n" + US_USAGE),
])
def test_command_line_answers_in_a_box_without_a_console(program, args, code, text):
    # Started as from Explorer: no console to attach to, no standard handle to write to.
    proc = program.wine.popen(windows_path(program.exe), *args, cwd=program.folder)
    try:
        got, out = program.wine.run(DRIVER, windows_path(program.exe), "text", "65535")
        assert got == 0, out
        # The box's text, its line ends as this console program's output gives them.
        assert out.replace("\r", "") == text.replace("\r", "").rstrip("\n")
        assert proc.poll() is None  # the box waits for its reader
        got, out = program.wine.run(DRIVER, windows_path(program.exe), "click", "1")  # OK
        assert got == 0, out
        assert proc.wait(30) == code
    finally:
        if proc.poll() is None:
            proc.kill()
    assert os.listdir(program.folder) == ["courlane.exe"]
