"""Clients the program cannot route: one refusal line each, one log line each, and a DNS
server that never answers costing one wait in all rather than one per client."""

import re
import smtplib
import socket
import threading

import pytest

from conftest import HOSTNAME, PUBLIC_ADDRESS, debian_hosts, write_hosts
from test_routing import (dns, lang_text, network_manager, refusal,  # noqa: F401
                          refusal_line, start, us_text)

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} courlane: refused client "
                      r"127\.0\.0\.1:\d+, mode (\w*), upstream (.*?): (.*)$")


def log_lines(err):
    """(mode, upstream, reason) of every connection line; any other line fails the test."""
    found = []
    for line in err.splitlines():
        m = LOG_LINE.match(line)
        assert m, "unexpected line on standard error: %r" % line
        found.append(m.groups())
    return found


def line_of(key):
    return refusal_line(us_text(key))


def fixed(addr, port):
    return ["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
            "Server.TX.Addr=" + addr, "Server.TX.Port=" + port]


@pytest.mark.parametrize("port", ["70000", "-25", "65536"])
def test_fixed_port_outside_the_tcp_range_gets_the_port_line(program, port):
    program.write_cfg(fixed("127.0.0.2", port))
    start(program)
    assert refusal() == line_of("ERREUR503")
    code, _, err = program.stop()
    assert code == 0, err
    # The probe of start() and the client above.
    assert log_lines(err) == [("fixed", "(none)", 'port "%s" is not a number from 1 to 65535' % port)] * 2


@pytest.mark.parametrize("language", ["us", "fr"])
def test_a_mail_program_reads_the_refusal_as_code_421_with_the_whole_text(program, language):
    program.write_cfg(fixed("  ", "25") + ["Courlane.Language=" + language.upper()])
    start(program)
    with pytest.raises(smtplib.SMTPConnectError) as refused:
        smtplib.SMTP("127.0.0.1", 25, timeout=10)
    assert refused.value.smtp_code == 421
    assert refused.value.smtp_error.decode() == lang_text(language, "ERREUR506")
    assert program.stop()[0] == 0


@pytest.mark.parametrize("cfg, hosts, key, mode, reason", [
    (fixed("  ", "25"), "", "ERREUR506", "fixed", "no server address stored"),
    (fixed("127.0.0.2", "0"), "", "ERREUR503", "fixed", 'port "0" is not a number from 1 to 65535'),
    # Automatic mode with a stock hosts file and no address but loopback: no exchanger.
    ([], "127.0.1.1\t%s\n" % HOSTNAME, "MXError1", "automatic",
     "no mail exchanger found for this machine's domain"),
    (["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE"], "", "ERREUR501",
     "network", "the network connections cannot be read"),
])
def test_each_selection_refusal_writes_one_log_line(program, cfg, hosts, key, mode, reason):
    write_hosts("127.0.0.1\tlocalhost\n" + hosts)
    program.write_cfg(cfg)
    start(program)
    assert refusal() == line_of(key)
    code, _, err = program.stop()
    assert code == 0, err
    assert log_lines(err) == [(mode, "(none)", reason)] * 2


def test_network_mode_refusals_name_the_connection(program, network_manager):  # noqa: F811
    bus, nm = network_manager
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE",
                       "RAS.Provider.Office.SMTP=127.0.0.2", "RAS.Provider.Office.Port=99999"])
    program.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
    start(program)
    assert refusal() == line_of("ERREUR500")
    nm.activate(nm.add_profile("Office"), "office")  # no primary: the first listed
    assert refusal() == line_of("ERREUR503")
    home = nm.activate(nm.add_profile("Home ISP"), "home")
    nm.set_primary(home)
    assert refusal() == refusal_line(us_text("ERREUR502") + "Home ISP")
    # A name's control bytes reach neither the client nor the log as such: no second line.
    forged = nm.activate(nm.add_profile("Home\r\n250 forged\x1b"), "forged")
    nm.set_primary(forged)
    assert refusal() == refusal_line(us_text("ERREUR502") + "Home??250 forged?")
    code, _, err = program.stop()
    assert code == 0, err
    assert log_lines(err)[1:] == [
        ("network", "(none)", "no network connection is up"),
        ("network", "127.0.0.2:99999", 'port "99999" is not a number from 1 to 65535'),
        ("network", "(none)", 'no server stored for network connection "Home ISP"'),
        ("network", "(none)", 'no server stored for network connection "Home??250 forged?"'),
    ]


class SilentDns:
    """A name server on 127.0.0.1:53 that takes every query and never answers."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        self.sock.settimeout(0.1)
        self.stopped = False
        self.queries = 0
        self.first = threading.Event()
        self.thread = threading.Thread(target=self._take, daemon=True)
        self.thread.start()

    def _take(self):
        while not self.stopped:
            try:
                self.sock.recv(4096)
            except socket.timeout:
                continue
            self.queries += 1
            self.first.set()

    def close(self):
        self.stopped = True
        self.thread.join(5)
        self.sock.close()


@pytest.fixture
def silent_dns():
    dns = SilentDns()
    yield dns
    dns.close()


def automatic_mode_behind(reverse_name):
    # The built-in DNS server's name leads to the silent server; the public address (the
    # public_address fixture) reverse-resolves to reverse_name from the hosts file, so only
    # MX queries reach DNS.
    write_hosts(debian_hosts("127.0.0.1\tdns.google", PUBLIC_ADDRESS + "\t" + reverse_name))


def test_silent_dns_costs_one_discovery_for_twenty_clients(program, silent_dns, public_address):
    # client.isp.test gives two queries: one discovery waits 2 x 4 s. Every client is answered
    # within that one discovery: the first waits for it, the others take its remembered failure.
    automatic_mode_behind("client.isp.test")
    start(program)  # its probe is the first client
    answers = [None] * 20

    def client(i):
        try:
            answers[i] = refusal(timeout=60)  # a guard against a hang only
        except OSError as e:
            answers[i] = repr(e)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert answers == [line_of("MXError1")] * 20
    assert silent_dns.queries <= 2
    code, _, err = program.stop()
    assert code == 0, err
    assert len(log_lines(err)) == 21


def test_sigterm_interrupts_a_hanging_lookup_and_saves(program, silent_dns, public_address):
    automatic_mode_behind("host.client.isp.test")  # three queries, 12 s if waited out
    program.write_cfg(["Custom.Key=kept"])
    start(program)
    assert silent_dns.first.wait(30)  # the probe's discovery is waiting for its first reply
    program.write_cfg(["Junk=written meanwhile"])  # the end must save the settings over it
    code, _, _ = program.stop(timeout=30)  # SIGTERM; the timeout only guards against a hang
    assert code == 0
    assert silent_dns.queries == 1  # cut short: the later candidates were never asked
    values, _ = program.read_cfg()
    assert values["Custom.Key"] == "kept"
    assert "Junk" not in values


def closed_port():
    with socket.create_server(("127.0.0.2", 0)) as s:
        return s.getsockname()[1]


# After its number, each reason is in the machine's own words (strerror, gai_strerror).
@pytest.mark.parametrize("host, reason", [
    # an IPv6 literal is tried as it stands: the relay listens on IPv4 alone
    ("::1", "Socket Error #10061, Connection refused"),
    # no name server answers here
    ("no-such-host.invalid", "Socket Error #11002, Temporary failure in name resolution"),
    ("127.0.0.2", "Socket Error #10061, Connection refused"),
])
def test_each_relay_failure_writes_one_log_line_with_the_mode(program, host, reason):
    port = closed_port()
    program.write_cfg(fixed(host, str(port)))
    start(program)
    assert refusal() == b""  # closed without a byte, as a direct connection would be
    code, _, err = program.stop()
    assert code == 0, err
    lines = log_lines(err)
    assert len(lines) == 2, err  # the probe of start() and the client above
    for mode, upstream, why in lines:
        assert (mode, upstream, why) == ("fixed", "%s:%d" % (host, port), reason)


def test_automatic_mode_names_its_mode_when_the_exchanger_fails(program, dns,  # noqa: F811
                                                                 public_address):
    # The exchanger's name leads to an address where nothing listens on port 25.
    write_hosts(debian_hosts("127.0.0.1\tdns.google", "127.0.0.3\tmx.isp.test",
                             public_address + "\tclient.isp.test"))
    start(program)
    assert refusal() == b""
    code, _, err = program.stop()
    assert code == 0, err
    assert [l[:2] for l in log_lines(err)] == [("automatic", "mx.isp.test:25")] * 2
