"""Start-up, settings defaults, the single instance, the hosts alias and the listener."""

import os
import resource
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import read_hosts, wait_port, write_hosts
from test_hostile import wait_listening


def run_until_listening(program, host="127.0.0.1", port=25, **env):
    program.start(**env)
    assert wait_port(host, port), program.stop()
    return program


@pytest.mark.parametrize("lang,expected", [("C", "US"), ("fr_FR.UTF-8", "FR"), ("en_GB.UTF-8", "US")])
def test_first_start_writes_the_defaults(program, lang, expected):
    run_until_listening(program, LANG=lang)
    code, out, err = program.stop()
    assert (code, out) == (0, "")
    # The probe that waited for the port was refused (no exchanger): its log line is all.
    assert [l for l in err.splitlines() if " courlane: refused client " not in l] == []
    values, raw = program.read_cfg()
    assert values["Server.Listen.Addr"] == "127.0.0.1"
    assert values["Server.Listen.Port"] == "25"
    assert values["Server.DirectTunnellingMode"] == "TRUE"
    assert values["Server.ModeTunnelling"] == "FALSE"
    assert values["Courlane.Language"] == expected
    assert raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b"")


def test_stored_values_are_kept_or_corrected(program):
    program.write_cfg(["Server.DirectTunnellingMode=false", "Courlane.Language=fr",
                       "Custom.Key=kept as is", "Custom.Key.Child= two blanks "])
    run_until_listening(program)
    assert program.stop()[0] == 0
    values, _ = program.read_cfg()
    assert values["Server.DirectTunnellingMode"] == "false"
    assert values["Courlane.Language"] == "FR"  # picking the French button writes it back
    assert values["Custom.Key"] == "kept as is"
    assert values["Custom.Key.Child"] == " two blanks"  # the trailing blank is trimmed away

    program.write_cfg(["Server.DirectTunnellingMode=yes", "Courlane.Language=DE"])
    run_until_listening(program, LANG="fr_FR.UTF-8")
    assert program.stop()[0] == 0
    values, _ = program.read_cfg()
    assert values["Server.DirectTunnellingMode"] == "TRUE"
    assert values["Courlane.Language"] == "FR"


def test_second_instance_ends_at_once_silently(program):
    run_until_listening(program)
    second = subprocess.run([program.exe], env=program.env, capture_output=True, timeout=10)
    assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
    assert program.proc.poll() is None
    assert program.stop()[0] == 0


def wait_until(predicate, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def test_a_start_while_the_first_quits_ends_up_listening(program):
    """Quit, then start again at once: the first copy is still ending its open relays when
    the second one starts, and the second one must end up serving, every time."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    upstream = socket.create_server(("127.0.0.1", 2526), backlog=1024)
    accepted = []

    def take():
        try:
            while True:
                accepted.append(upstream.accept()[0])
        except OSError:
            return  # the listener was shut down

    taker = threading.Thread(target=take, daemon=True)
    taker.start()
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                       "Server.TX.Addr=127.0.0.1", "Server.TX.Port=2526"])
    clients = []
    try:
        for attempt in range(10):
            program.start()
            assert wait_listening(25), program.stop()
            before = len(accepted)
            clients = [socket.create_connection(("127.0.0.1", 25), timeout=10)
                       for _ in range(400)]
            assert wait_until(lambda: len(accepted) >= before + 400), attempt
            first = program.proc
            first.send_signal(signal.SIGTERM)
            second = program.start()
            assert first.wait(timeout=15) == 0, attempt
            first.communicate()
            for c in clients:
                c.close()
            clients = []
            assert wait_listening(25) and second.poll() is None, (attempt, program.stop())
            code, out, err = program.stop()
            assert (code, out) == (0, ""), (attempt, err)
    finally:
        for c in clients:
            c.close()
        upstream.shutdown(socket.SHUT_RDWR)  # ends the taker's accept
        taker.join(5)
        upstream.close()
        for c in accepted:
            c.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_a_second_start_while_the_first_starts_is_answered(program):
    """The first copy has not reached its loop yet: the second one's request waits for it,
    and ends silently once answered, without a display too."""
    program.start()
    first = program.proc
    assert wait_until(program.holds_lock), program.stop()
    second = subprocess.run([program.exe], env=program.env, capture_output=True, timeout=30)
    assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
    assert wait_port("127.0.0.1", 25), program.stop()
    assert first.poll() is None
    assert program.stop()[0] == 0


def test_a_killed_instance_blocks_nothing(program):
    run_until_listening(program)
    program.proc.send_signal(signal.SIGKILL)
    program.proc.wait()
    run_until_listening(program)
    assert program.stop()[0] == 0


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGHUP])
def test_signals_end_the_program_and_save(program, sig):
    run_until_listening(program)
    os.remove(program.cfg)
    program.proc.send_signal(sig)
    assert program.proc.wait(timeout=15) == 0
    assert os.path.exists(program.cfg)


def test_listens_on_the_stored_address_and_port(program):
    program.write_cfg(["Server.Listen.Addr=127.0.0.3", "Server.Listen.Port=2525"])
    run_until_listening(program, host="127.0.0.3", port=2525)
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", 25), timeout=1)
    assert program.stop()[0] == 0


@pytest.mark.parametrize("port_value,message", [
    ("25", "Courlane cannot listen on 127.0.0.1:25: in use by another program.\n\n"
           "Another mail server probably holds this address and port.\n\n"
           "Courlane keeps running, but mail programs cannot reach it. To use another port, "
           "open Options"),
    ("abc", "Courlane cannot listen on 127.0.0.1:abc: 'abc' is not a valid integer value.\n\n"
            "Courlane keeps running"),
])
def test_relay_errors_reach_the_user_and_the_program_runs_on(program, port_value, message):
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("127.0.0.1", 25))
    blocker.listen()
    try:
        program.write_cfg(["Server.Listen.Port=" + port_value])
        program.start()
        time.sleep(1.5)
        assert program.proc.poll() is None
        code, _, err = program.stop()
        assert code == 0
        assert message in err
        assert os.path.exists(program.cfg)
    finally:
        blocker.close()


def test_first_start_adds_the_hosts_alias(program):
    write_hosts("127.0.0.1\tlocalhost\n# keep me\n")
    run_until_listening(program)
    assert program.stop()[0] == 0
    assert read_hosts() == b"127.0.0.1\tlocalhost\r\n# keep me\r\n127.0.0.1\tcourlane\r\n"


def test_unwritable_hosts_file_ends_the_program_after_saving(program):
    write_hosts("127.0.0.1\tlocalhost\n")
    subprocess.run(["mount", "-o", "remount,bind,ro", "/etc/hosts"], check=True)
    try:
        program.start()
        code = program.proc.wait(timeout=15)  # ends by itself
        err = program.proc.stderr.read().decode()
        assert code == 0
        assert "/etc/hosts" in err
        assert os.path.exists(program.cfg)
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", 25), timeout=1)
    finally:
        subprocess.run(["mount", "-o", "remount,bind,rw", "/etc/hosts"], check=True)
    assert read_hosts() == b"127.0.0.1\tlocalhost\n"


def usage(language):
    texts = {}
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "src", "appcore", "lang",
                           language + ".txt"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            key, _, text = line.partition("=")
            texts[key] = text
    return texts, "".join(texts["Usage%d" % n] + "\n" for n in range(1, 5))


US, US_USAGE = usage("us")
FR, FR_USAGE = usage("fr")
VERSION = "Courlane %s\n" % os.environ.get("COURLANE_VERSION", "1.0.0.0")


@pytest.mark.parametrize("args,lang,code,out,err", [
    (["--help"], "C", 0, US_USAGE, ""),
    (["--help"], "fr_FR.UTF-8", 0, FR_USAGE, ""),
    (["--version"], "C", 0, VERSION, ""),
    (["--version", "--help"], "C", 0, VERSION, ""),
    (["--verbose"], "C", 2, "", US["UsageError1"] + " '--verbose'\n" + US_USAGE),
    (["-h"], "fr_FR.UTF-8", 2, "", FR["UsageError1"] + " '-h'\n" + FR_USAGE),
    (["--help", "x\x1b[2J\ty"], "C", 2, "", US["UsageError1"] + " 'x?[2J?y'\n" + US_USAGE),
    ([""], "C", 2, "", US["UsageError1"] + " ''\n" + US_USAGE),
])
def test_command_line_answers_and_touches_nothing(program, args, lang, code, out, err):
    hosts = read_hosts()
    done = subprocess.run([program.exe, *args], env={**program.env, "LANG": lang},
                          capture_output=True, timeout=10)
    assert (done.returncode, done.stdout.decode(), done.stderr.decode()) == (code, out, err)
    assert read_hosts() == hosts
    assert os.listdir(program.folder) == ["courlane"]  # no settings file
    for folder in ("home", "config", "runtime"):  # no lock, no settings, no autostart entry
        assert os.listdir(os.path.join(program.root, folder)) == [], folder
