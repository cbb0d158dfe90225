"""A mail client through the real program to the right upstream server, in each mode."""

import contextlib
import os
import shutil
import socket
import subprocess
import time

import pytest

from conftest import debian_hosts, wait_port, write_hosts
from dns_responder import DnsResponder
from recording_smtp import recording_server
import mail_session
from mail_session import MESSAGE, read_to_end, reply_codes

LANG_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "src", "appcore", "lang")


def lang_text(language, key):
    """The text of key in the program's table for language ("us" or "fr")."""
    with open(os.path.join(LANG_DIR, language + ".txt"), "rb") as f:
        for line in f.read().decode().splitlines():
            k, _, v = line.partition("=")
            if k.upper() == key.upper():
                return v
    raise KeyError(key)


def us_text(key):
    return lang_text("us", key)


def refusal_line(text):
    """What a refused client reads: one SMTP reply, code 421, then the text."""
    return ("421 " + text + "\r\n").encode()


@pytest.fixture
def upstream():
    """An SMTP server on 127.0.0.2:25, the address the exchanger names resolve to."""
    with recording_server("127.0.0.2") as recorder:
        yield recorder


def swaks(port=25):
    with open("/tmp/courlane-e2e-message", "wb") as f:
        f.write(MESSAGE[:-2])  # swaks ends the data with its own CR LF
    return subprocess.run(
        ["swaks", "--server", "127.0.0.1", "--port", str(port), "--from", "a@client.test",
         "--to", "b@dest.test", "--data", "@/tmp/courlane-e2e-message", "--timeout", "20"],
        capture_output=True, timeout=60)


def refusal(port=25, timeout=10):
    """Everything the relay sends to a client before it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        return read_to_end(s)


def start(program):
    program.start()
    assert wait_port("127.0.0.1", 25), program.stop()


def test_fixed_mode_relays_byte_for_byte(program, upstream):
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                       "Server.TX.Addr=127.0.0.2", "Server.TX.Port=25"])
    start(program)
    result = swaks()
    assert result.returncode == 0, result.stdout.decode(errors="replace")
    assert upstream.messages == [MESSAGE]
    assert program.stop()[0] == 0


def pipelined_session(address):
    """Sends a whole session at once, ends its stream, reads to the end: the final reply codes."""
    return reply_codes(mail_session.pipelined_session(address))


@pytest.mark.parametrize("through_relay", [False, True])
def test_a_client_that_half_closes_gets_every_reply_and_its_mail_goes(program, upstream,
                                                                      through_relay):
    address = ("127.0.0.2", 25)
    if through_relay:
        program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                           "Server.TX.Addr=127.0.0.2", "Server.TX.Port=25"])
        start(program)
        address = ("127.0.0.1", 25)
    # greeting, EHLO, MAIL, RCPT, DATA, the message, QUIT
    assert pipelined_session(address) == [b"220", b"250", b"250", b"250", b"354", b"250", b"221"]
    assert upstream.messages == [MESSAGE]
    if through_relay:
        assert program.stop()[0] == 0


def test_fixed_mode_without_address_refuses_with_one_line(program):
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                       "Server.TX.Addr=   "])
    start(program)
    assert refusal() == refusal_line(us_text("ERREUR506"))
    assert refusal() == refusal_line(us_text("ERREUR506"))  # still serving
    assert program.stop()[0] == 0


@contextlib.contextmanager
def dnsmasq(address, *records, kind="MX"):
    """dnsmasq on address:53 serving records (its own options); gives a function that reads
    the queries of that kind from its log."""
    log = "/tmp/courlane-e2e-dnsmasq.log"
    if os.path.exists(log):
        os.remove(log)
    proc = subprocess.Popen(
        ["dnsmasq", "--keep-in-foreground", "--no-hosts", "--no-resolv", "--conf-file=/dev/null",
         "--listen-address=" + address, "--bind-interfaces", "--port=53", "--user=root",
         "--log-queries", "--log-facility=" + log, *records])
    deadline = time.monotonic() + 10
    while not os.path.exists(log) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)

    def read_queries(kind):
        with open(log) as f:
            return [l for l in f if "query[%s]" % kind in l]

    def queries(kind=kind):
        # dnsmasq writes its log on its own time: wait until two reads agree and hold a line.
        deadline = time.monotonic() + 5
        seen = read_queries(kind)
        while time.monotonic() < deadline:
            time.sleep(0.2)
            now = read_queries(kind)
            if now == seen and now:
                break
            seen = now
        return seen

    try:
        yield queries
    finally:
        proc.terminate()
        proc.wait()


@pytest.fixture
def dns():
    """dnsmasq on 127.0.0.1:53 serving the test domain's MX; yields its MX query log."""
    with dnsmasq("127.0.0.1", "--mx-host=isp.test,mx.isp.test,10",
                 "--mx-host=isp.test,backup.isp.test,20") as mx_queries:
        yield mx_queries


def test_automatic_mode_reaches_the_exchanger_and_caches_it(program, upstream, dns,
                                                            public_address):
    # A stock Debian hosts file puts the host name on 127.0.1.1; the public address is only
    # on an interface, and reverse-resolves to a name under the test domain. The built-in
    # DNS server's name points at dnsmasq, so no code path differs.
    write_hosts(debian_hosts("127.0.0.1\tdns.google", public_address + "\tclient.isp.test",
                             "127.0.0.2\tmx.isp.test"))
    start(program)
    assert swaks().returncode == 0
    assert upstream.messages == [MESSAGE]
    assert [("isp.test" in q) for q in dns()] == [True]
    assert swaks().returncode == 0
    assert upstream.messages == [MESSAGE, MESSAGE]
    assert len(dns()) == 1  # the second connection used the cache
    assert program.stop()[0] == 0


def test_automatic_mode_without_exchanger_refuses(program, dns, public_address):
    write_hosts(debian_hosts("127.0.0.1\tdns.google", public_address + "\tclient.nomx.test"))
    start(program)
    assert refusal() == refusal_line(us_text("MXError1"))
    assert program.stop()[0] == 0


def isp_exchangers(r, q):
    """The whole MX set of the test domain: the backup first, the preference-10 one after."""
    return r.mx_reply(q, [(20, "backup.isp.test"), (10, "mx.isp.test")])


def stray_from_other_port(r, q):
    return [("other", r.mx_reply(q, [(0, "backup.isp.test")]).pack()),
            ("server", isp_exchangers(r, q).pack())]


def stray_with_other_id(r, q):
    stray = r.mx_reply(q, [(0, "backup.isp.test")])
    stray.header.id = (q.header.id + 1) & 0xFFFF
    return [("server", stray.pack()), ("server", isp_exchangers(r, q).pack())]


def truncated_to_the_backup(r, q):
    cut = r.mx_reply(q, [(20, "backup.isp.test")])
    cut.header.tc = 1
    return [("server", cut.pack())]


@pytest.mark.parametrize("behaviour", [stray_from_other_port, stray_with_other_id,
                                       truncated_to_the_backup])
def test_automatic_mode_is_routed_by_the_real_answer(program, upstream, public_address,
                                                     behaviour):
    # Nothing listens at the backup exchanger: a client sent there gets no session.
    write_hosts(debian_hosts("127.0.0.1\tdns.google", public_address + "\tclient.isp.test",
                             "127.0.0.2\tmx.isp.test", "127.0.0.3\tbackup.isp.test"))
    dns = DnsResponder(behaviour, lambda r, q: isp_exchangers(r, q).pack(), port=53)
    try:
        start(program)  # its probe is the first client, routed like the next one
        result = swaks()
        assert result.returncode == 0, result.stdout.decode(errors="replace")
        assert upstream.messages == [MESSAGE]
        assert len(dns.queries) == 1  # the probe's discovery; the client took the cache
        assert len(dns.tcp_queries) == (behaviour is truncated_to_the_backup)
    finally:
        dns.close()
    assert program.stop()[0] == 0


@pytest.fixture
def network_manager(tmp_path):
    from nm_mock import PrivateBus
    bus = PrivateBus(tmp_path).start()
    nm = bus.start_nm()
    yield bus, nm
    bus.stop()


def test_per_network_mode_uses_the_server_of_the_active_connection(program, upstream,
                                                                  network_manager):
    bus, nm = network_manager
    home = nm.activate(nm.add_profile("Home ISP"), "home")
    nm.activate(nm.add_profile("Office"), "office")
    nm.add_profile("Spare line")
    nm.set_primary(home)
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE",
                       "RAS.Provider.Home ISP.SMTP=127.0.0.2", "RAS.Provider.Office.SMTP=127.0.0.9"])
    program.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
    start(program)
    assert swaks().returncode == 0
    assert upstream.messages == [MESSAGE]
    assert program.stop()[0] == 0
    values, _ = program.read_cfg()
    # The start-up merge gave every profile its branch; stored servers stay.
    assert values["RAS.Provider.Home ISP.SMTP"] == "127.0.0.2"
    for entry in ("Home ISP", "Office", "Spare line"):
        assert values["RAS.Provider.%s.StatMail" % entry] == "0"
    assert values["RAS.Provider.Spare line.Port"] == "25"
    assert values["RAS.Provider.Spare line"] != ""


def test_per_network_mode_without_network_manager_refuses(program):
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE"])
    start(program)  # DBUS_SYSTEM_BUS_ADDRESS names no bus
    assert refusal() == refusal_line(us_text("ERREUR501"))
    assert program.stop()[0] == 0
    values, _ = program.read_cfg()
    assert "RAS.Provider" not in values
    assert values["Server.ModeTunnelling"] == "FALSE"
