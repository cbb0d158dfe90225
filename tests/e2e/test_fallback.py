"""A server that does not answer on its first address, an exchanger that is down, IPv6, the
machine's own name servers: the real program finds the upstream that answers, and the mail
goes through byte for byte."""

import contextlib
import ctypes
import os
import re
import smtplib
import subprocess
import threading
import time

import pytest
from aiosmtpd.controller import Controller

from conftest import PUBLIC_ADDRESS, debian_hosts, write_hosts
from mail_session import MESSAGE
from test_refusals import SilentDns
from recording_smtp import Recorder, recording_server
from test_routing import dns, dnsmasq, start, swaks, upstream  # noqa: F401
from test_tray import RELAY_PORT, Probe, fill, tray_display, wait_for  # noqa: F401

CLONE_NEWNET = 0x40000000
BLACKHOLE = "10.77.0.1"  # on the peer's link, held by no one: nothing answers its ARP
REFUSING = "10.77.0.2"   # the peer's, nothing listening: a reset
SERVING = "10.77.0.3"    # the peer's, the SMTP server
SERVING6 = "2001:db8:77::3"
SMTP_PORT = 2525
SERVED_LINE = re.compile(r"courlane: client 127\.0\.0\.1:\d+, mode (\w+), upstream (\S+) "
                         r"answered at (\S+) after (.*)$")


def run_in_netns(pid, fn):
    """fn() on a thread of its own moved into the network namespace of pid; what it gives.
    Threads that fn starts stay there (a new thread takes its creator's namespace)."""
    result = {}

    def body():
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open("/proc/%d/ns/net" % pid, os.O_RDONLY)
        try:
            if libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(fd)
        result["value"] = fn()

    t = threading.Thread(target=body)
    t.start()
    t.join(30)
    return result.get("value")


@pytest.fixture
def peer():
    """A second machine: a network namespace of its own on a veth link (10.77.0.0/24,
    2001:db8:77::/64), holding REFUSING, SERVING and SERVING6; BLACKHOLE is on the link but
    no one holds it. Yields its pid."""
    holder = subprocess.Popen(["unshare", "--net", "sleep", "600"])
    try:
        deadline = time.monotonic() + 5
        while (os.readlink("/proc/%d/ns/net" % holder.pid) == os.readlink("/proc/self/ns/net")
               and time.monotonic() < deadline):
            time.sleep(0.01)
        subprocess.run(["ip", "link", "add", "lab0", "type", "veth", "peer", "name", "lab1",
                        "netns", str(holder.pid)], check=True)
        subprocess.run(["ip", "addr", "add", "10.77.0.10/24", "dev", "lab0"], check=True)
        subprocess.run(["ip", "addr", "add", "2001:db8:77::10/64", "dev", "lab0", "nodad"],
                       check=True)
        subprocess.run(["ip", "link", "set", "lab0", "up"], check=True)
        inside = ["nsenter", "-t", str(holder.pid), "-n", "ip"]
        for address in (REFUSING + "/24", SERVING + "/24"):
            subprocess.run(inside + ["addr", "add", address, "dev", "lab1"], check=True)
        subprocess.run(inside + ["addr", "add", SERVING6 + "/64", "dev", "lab1", "nodad"],
                       check=True)
        subprocess.run(inside + ["link", "set", "lab1", "up"], check=True)
        subprocess.run(inside + ["link", "set", "lo", "up"], check=True)
        yield holder.pid
    finally:
        subprocess.run(["ip", "link", "del", "lab0"], check=False)
        holder.kill()
        holder.wait()


@pytest.fixture
def peer_smtp(peer):
    """An SMTP server in the peer on SERVING and SERVING6, port SMTP_PORT: its recorder."""
    recorder = Recorder()
    controllers = []
    for host in (SERVING, SERVING6):
        c = Controller(recorder, hostname=host, port=SMTP_PORT)
        run_in_netns(peer, c.start)
        controllers.append(c)
    yield recorder
    for c in controllers:
        c.stop()


def fixed(host, port=SMTP_PORT):
    return ["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
            "Server.TX.Addr=" + host, "Server.TX.Port=" + str(port)]


def served_lines(err):
    return [m.groups() for m in map(SERVED_LINE.search, err.splitlines()) if m]


def timed_swaks(server, port):
    with open("/tmp/courlane-e2e-message", "wb") as f:
        f.write(MESSAGE[:-2])  # swaks ends the data with its own CR LF
    began = time.monotonic()
    result = subprocess.run(
        ["swaks", "--server", server, "--port", str(port), "--from", "a@client.test",
         "--to", "b@dest.test", "--data", "@/tmp/courlane-e2e-message", "--timeout", "20"],
        capture_output=True, timeout=60)
    return result, time.monotonic() - began


def test_a_name_whose_first_addresses_fail_is_served_by_the_one_that_answers(program,
                                                                             peer_smtp):
    write_hosts(debian_hosts(*("%s\tthree.test" % a for a in (BLACKHOLE, REFUSING, SERVING))))
    program.write_cfg(fixed("three.test"))
    start(program)  # its probe is the first client, served like the next one
    direct, direct_time = timed_swaks(SERVING, SMTP_PORT)
    assert direct.returncode == 0, direct.stdout.decode(errors="replace")
    relayed, relayed_time = timed_swaks("127.0.0.1", 25)
    assert relayed.returncode == 0, relayed.stdout.decode(errors="replace")
    assert peer_smtp.messages == [MESSAGE, MESSAGE]
    # The blackholed address had 250 ms before the next began; the refusal moved on at once.
    assert relayed_time < direct_time + 1.0
    code, _, err = program.stop()
    assert code == 0, err
    lines = served_lines(err)
    assert lines, err
    mode, upstream_, address, tried = lines[-1]
    assert (mode, upstream_, address) == ("fixed", "three.test:%d" % SMTP_PORT,
                                          "%s:%d" % (SERVING, SMTP_PORT))
    assert "%s:%d (" % (BLACKHOLE, SMTP_PORT) in tried
    assert "%s:%d (Socket Error #10061, Connection refused)" % (REFUSING, SMTP_PORT) in tried


@pytest.mark.parametrize("server", ["v6only.test", SERVING6, "[%s]" % SERVING6])
def test_ipv6_names_and_literals_are_served(program, peer_smtp, server):
    write_hosts(debian_hosts(SERVING6 + "\tv6only.test"))
    program.write_cfg(fixed(server))
    start(program)
    result = swaks()
    assert result.returncode == 0, result.stdout.decode(errors="replace")
    assert peer_smtp.messages[-1] == MESSAGE
    code, _, err = program.stop()
    assert code == 0, err
    assert "refused client" not in err


def test_every_failed_address_is_in_the_refusal_line(program, peer):
    write_hosts(debian_hosts("%s\ttwo.test" % REFUSING, "%s\ttwo.test" % SERVING))
    program.write_cfg(fixed("two.test"))  # SERVING has no server in this test: reset too
    start(program)
    code, _, err = program.stop()
    assert code == 0, err
    line = [l for l in err.splitlines() if "refused client" in l][-1]
    for address in (REFUSING, SERVING):
        assert "%s:%d (Socket Error #10061, Connection refused)" % (address, SMTP_PORT) in line


@pytest.fixture
def backup_upstream():
    """A second SMTP server, on 127.0.0.3:25."""
    with recording_server("127.0.0.3") as recorder:
        yield recorder


@pytest.mark.parametrize("preferred_up", [True, False])
def test_automatic_mode_goes_to_the_next_exchanger_when_the_first_is_down(
        program, dns, public_address, backup_upstream, preferred_up):  # noqa: F811
    # dnsmasq names mx.isp.test (10) and backup.isp.test (20).
    write_hosts(debian_hosts("127.0.0.1\tdns.google", public_address + "\tclient.isp.test",
                             "127.0.0.2\tmx.isp.test", "127.0.0.3\tbackup.isp.test"))
    with contextlib.ExitStack() as stack:
        if preferred_up:
            preferred = stack.enter_context(recording_server("127.0.0.2"))
        start(program)
        result = swaks()
        assert result.returncode == 0, result.stdout.decode(errors="replace")
    if preferred_up:
        assert preferred.messages == [MESSAGE] and backup_upstream.messages == []
    else:
        assert backup_upstream.messages == [MESSAGE]
    code, _, err = program.stop()
    assert code == 0, err
    served = served_lines(err)
    if preferred_up:
        assert served == []
    else:
        assert served and served[-1][:3] == ("automatic", "backup.isp.test:25", "127.0.0.3:25")
        assert served[-1][3].startswith("mx.isp.test:25: 127.0.0.2:25 (Socket Error #10061")
    assert "refused client" not in err


def test_the_status_line_names_the_exchanger_in_use(tmp_path, tray_display, dns,  # noqa: F811
                                                  public_address, backup_upstream):
    write_hosts(debian_hosts("127.0.0.1\tdns.google", public_address + "\tclient.isp.test",
                             "127.0.0.2\tmx.isp.test", "127.0.0.3\tbackup.isp.test"))
    probe = Probe(str(tmp_path), tray_display, None, mode=["Server.DirectTunnellingMode=TRUE"])
    try:
        def status_names(host):
            def shown():
                probe.ask("menu")  # the line is built afresh as the menu opens
                probe.ask("close")
                return probe.ask("status")[1] == fill("us", "StatusAutomatic", host)
            return wait_for(shown, what="the status line naming " + host)

        def one_client():
            with smtplib.SMTP("127.0.0.1", RELAY_PORT, timeout=20) as c:
                assert c.noop()[0] == 250

        one_client()  # mx.isp.test refuses: backup.isp.test serves
        status_names("backup.isp.test")
        with recording_server("127.0.0.2"):
            one_client()  # the preferred one serves again
            status_names("mx.isp.test")
    finally:
        probe.close()


@pytest.fixture
def resolv_conf():
    """Writes the session's /etc/resolv.conf; empties it again afterwards."""
    def write(text):
        with open("/etc/resolv.conf", "w") as f:
            f.write(text)
    yield write
    write("")


def test_the_machines_own_name_server_answers_where_the_built_in_one_cannot(
        program, upstream, public_address, resolv_conf):  # noqa: F811
    # The built-in server's name leads nowhere that answers; the reverse name and the MX
    # come from the dnsmasq that resolv.conf names, over DNS alone (no hosts line for them).
    write_hosts(debian_hosts("192.0.2.53\tdns.google", "127.0.0.2\tmx.isp.test"))
    resolv_conf("# the network's own\nnameserver 127.0.0.9\n")
    assert PUBLIC_ADDRESS == "198.51.100.7"
    with dnsmasq("127.0.0.9", "--mx-host=isp.test,mx.isp.test,10",
                 "--ptr-record=7.100.51.198.in-addr.arpa,client.isp.test") as queries:
        start(program)
        result = swaks()
        assert result.returncode == 0, result.stdout.decode(errors="replace")
        assert upstream.messages == [MESSAGE]
        assert len(queries("PTR")) == 1 and len(queries("MX")) == 1  # then the cache served
    code, _, err = program.stop()
    assert code == 0, err


def test_quit_during_a_reverse_lookup_that_never_answers_ends_at_once_and_saves(
        program, public_address, resolv_conf):
    # No hosts line names the public address: the reverse name is asked of the machine's
    # name server, which takes every query and answers none.
    write_hosts(debian_hosts("127.0.0.1\tdns.google"))
    resolv_conf("nameserver 127.0.0.1\n")
    silent = SilentDns()
    try:
        program.write_cfg(["Custom.Key=kept"])
        start(program)  # its probe, the first client, sets discovery going
        assert silent.first.wait(30)  # the reverse lookup is waiting
        program.write_cfg(["Junk=written meanwhile"])  # the end must save the settings over it
        began = time.monotonic()
        code, _, _ = program.stop(timeout=30)  # SIGTERM; the timeout only guards against a hang
        took = time.monotonic() - began
    finally:
        silent.close()
    assert code == 0
    # The lookup's own wait is 4 s; ThreadSanitizer slows the end of the program itself.
    assert took < (3.0 if "TSAN_OPTIONS" in os.environ else 1.0)
    assert silent.queries == 1
    values, _ = program.read_cfg()
    assert values["Custom.Key"] == "kept"
    assert "Junk" not in values
