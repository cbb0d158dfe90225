"""courlane.exe under wine: the relay, the hosts line, the single instance, start at logon."""

import glob
import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from conftest import (BUILD, HERE, ROOT, RUN_KEY, WINE, free_port, program_path, send_mail,
                      wait_port, windows_path)
from mail_session import MESSAGE, PIPELINED, pipelined_session
from recording_smtp import recording_server
from wine_namespace import run_in_namespaces


DRIVER = os.environ.get("COURLANE_WIN_DRIVER",
                        os.path.join(BUILD, "tests", "windows", "window_driver.exe"))


def start_fixed(program, sink):
    port = free_port()
    program.fixed_mode(port, sink.port)
    program.start()
    assert wait_port(port), "not listening on %d: %s" % (port, program.output())
    return port


def test_fixed_mode_relays_byte_for_byte(program, sink):
    port = start_fixed(program, sink)
    send_mail(port)
    assert sink.wait_messages(1)[0].content == MESSAGE

    # Both directions, raw: what the client sends is what the server reads, and the
    # server's replies reach the client as they reach a client of its own.
    opened = len(sink.wait_sessions_closed(len(sink.sessions)))  # the port probe's among them
    through_relay = pipelined_session(("127.0.0.1", port))
    sink.wait_sessions_closed(opened + 1)
    assert bytes(sink.sessions[opened].raw) == PIPELINED
    direct = pipelined_session(("127.0.0.1", sink.port))
    assert through_relay == direct
    assert through_relay.startswith(b"220 ") and b"\r\n221 " in through_relay
    assert [m.content for m in sink.wait_messages(3)] == [MESSAGE] * 3


def test_a_server_whose_first_address_refuses_is_served_by_the_second(program, tmp_path):
    # The system resolver reads the Linux hosts file: the program runs in a mount namespace
    # of its own where /etc/hosts names two addresses for the server, the first refusing.
    with socket.socket() as s:
        s.bind(("127.0.0.2", 0))
        port = s.getsockname()[1]  # nothing listens on 127.0.0.1 at it: a refusal
    with recording_server("127.0.0.2", port) as recorder:
        hosts = tmp_path / "hosts"
        hosts.write_text("127.0.0.1\ttwo.test\n127.0.0.2\ttwo.test\n")
        listen = free_port()
        program.fixed_mode(listen, port)
        with open(program.cfg, "ab") as f:
            f.write(b"Server.TX.Addr=two.test\r\n")  # the later line wins
        log = os.path.join(program.folder, "output-0.txt")
        with open(log, "wb") as out:
            program.procs.append(subprocess.Popen(
                ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
                 str(hosts), WINE, windows_path(program.exe)],
                env=program.wine.env, cwd=program.folder, stdin=subprocess.DEVNULL,
                stdout=out, stderr=subprocess.STDOUT))
        assert wait_port(listen), "not listening on %d: %s" % (listen, program.output())
        send_mail(listen)
        assert recorder.messages == [MESSAGE]


@pytest.mark.parametrize("before, after", [
    (b"# wine's own\r\n127.0.0.1\tlocalhost\r\n",
     b"# wine's own\r\n127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n"),
    (b"10.1.2.3\tcourlane # moved\r\n::1\tlocalhost\r\n",
     b"127.0.0.1\tcourlane\r\n::1\tlocalhost\r\n"),
    (b"\xff\xfe" + "# Notepad's\r\n127.0.0.1\tlocalhost\r\n".encode("utf-16-le"),
     b"\xff\xfe" + "# Notepad's\r\n127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n".encode(
         "utf-16-le")),
    (b"\xef\xbb\xbf10.1.2.3\tcourlane\r\n", b"\xef\xbb\xbf127.0.0.1\tcourlane\r\n"),
], ids=["appended", "corrected", "utf-16", "utf-8 mark"])
def test_start_writes_the_alias_line_into_the_hosts_file(program, sink, before, after):
    program.wine.write_hosts(before)
    start_fixed(program, sink)
    end = time.monotonic() + 30
    while program.wine.read_hosts() != after and time.monotonic() < end:
        time.sleep(0.1)
    assert program.wine.read_hosts() == after


def test_a_second_start_ends_at_once_and_the_first_serves_on(program, sink):
    port = start_fixed(program, sink)
    second = program.start()
    second.wait(30)  # a generous bound: it ends without waiting for anything
    assert program.procs[0].poll() is None
    send_mail(port)
    assert sink.wait_messages(1)[0].content == MESSAGE


def control_id(name):
    """The ID of a control of the program's windows, from the front end's own header."""
    for path in glob.glob(os.path.join(ROOT, "src", "win32", "*.h")):
        with open(path) as f:
            found = re.search(r"\b(?:IDC_)?%s\b\s*=?\s*(\d+)" % name, f.read())
        if found:
            return found.group(1)
    pytest.fail("no control ID for %s in src/win32" % name)


def drive(program, *command):
    code, out = program.wine.run(DRIVER, windows_path(program.exe), *command)
    if code != 0:
        try:
            out += "\nthe program's output:\n" + program.output()
        except OSError:
            pass
    assert code == 0, out


def wait_run_value(wine, data, timeout=30):
    end = time.monotonic() + timeout
    while wine.reg_query(RUN_KEY, "Courlane") != data and time.monotonic() < end:
        time.sleep(0.2)
    return wine.reg_query(RUN_KEY, "Courlane")


def test_start_at_logon_is_the_run_value_of_the_user(program, sink):
    start_fixed(program, sink)
    for ticked, data in (("1", '"%s"' % windows_path(program.exe)), ("0", "")):
        drive(program, "check", control_id("CheckBoxRun"), ticked)
        drive(program, "click", control_id("btnValideParam"))
        assert wait_run_value(program.wine, data) == data


@pytest.mark.parametrize("encoding, mark", [
    ("utf-8", b"\xef\xbb\xbf"), ("utf-16-le", b"\xff\xfe"), ("utf-16-be", b"\xfe\xff")])
def test_a_settings_file_saved_by_notepad_keeps_fixed_mode_and_its_encoding(
        program, sink, encoding, mark):
    port = free_port()
    program.fixed_mode(port, sink.port)
    with open(program.cfg, "rb") as f:
        text = f.read().decode() + "Note=caf\u00e9\r\n"
    with open(program.cfg, "wb") as f:
        f.write(mark + text.encode(encoding))
    proc = program.start()
    assert wait_port(port), "not listening on %d: %s" % (port, program.output())
    send_mail(port)  # fixed mode, not automatic
    assert sink.wait_messages(1)[0].content == MESSAGE
    drive(program, "close")
    proc.wait(30)
    with open(program.cfg, "rb") as f:
        raw = f.read()
    assert raw.startswith(mark + "Courlane=".encode(encoding)), raw[:20]
    saved = raw[len(mark):].decode(encoding)
    keys = {l.partition("=")[0] for l in saved.split("\r\n") if l}
    assert {"Server.TX.Addr", "Server.ModeTunnelling", "Note"} <= keys, saved
    assert all(k.startswith(("Courlane", "Server", "Note", "RAS")) for k in keys), saved
    assert "Note=caf\u00e9\r\n" in saved and "Server.DirectTunnellingMode=FALSE\r\n" in saved


def test_a_settings_folder_missing_at_start_is_never_written_over(tmp_path):
    # The installation's Path names a share that is not there at logon; it comes back with
    # the real file before the program is closed. On the defaults the relay listens on port
    # 25, and wine's sockets live in its server's network namespace: the whole case runs in
    # namespaces of its own, with a prefix and a wineserver of its own.
    if shutil.which("unshare") is None or os.geteuid() != 0:
        pytest.skip("needs root and unshare for private namespaces")
    result = run_in_namespaces(os.path.join(HERE, "settings_folder_ns.py"), program_path(),
                               DRIVER, str(tmp_path))
    assert result["registered"], result
    assert result["running"], result["output"]
    assert result["absent_after_start"], result
    assert result["close"][0] == 0, result
    assert result["exit"] == 0, result  # closed as Quit, through its saves
    assert result["kept"], result
    assert result["files"] == ["courlane.cfg"], result
