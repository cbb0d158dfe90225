"""MailResolver over real UDP on loopback: dnsmasq, and a scripted responder."""
import os
import shutil
import socket
import subprocess
import sys
import time

import dnslib  # a README package: missing, the tests fail
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from dns_responder import DnsResponder  # noqa: E402

MX_QUERY = os.environ.get("MX_QUERY", "")
# A program that runs the tool (wine for the Windows build), or none.
MX_QUERY_RUNNER = [r for r in [os.environ.get("MX_QUERY_RUNNER", "")] if r]
DNSMASQ = shutil.which("dnsmasq") or ("/usr/sbin/dnsmasq" if os.path.exists("/usr/sbin/dnsmasq") else None)


@pytest.fixture(scope="session", autouse=True)
def runner_started():
    # wine's services, started by its first program, keep that program's output open: start
    # them with output that nobody waits on, so that each query's output ends with it.
    if MX_QUERY_RUNNER:
        subprocess.run(MX_QUERY_RUNNER + [MX_QUERY], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


@pytest.fixture(autouse=True)
def mx_query_tool():
    assert os.path.exists(MX_QUERY), "MX_QUERY does not name the built mx_query tool"


def query(domain, port, wait_ms=2000, host="127.0.0.1", more=()):
    """Runs one query; gives (exchange, seconds taken). more: further (host, port) servers,
    asked in turn; every exchange is then given, blank-separated."""
    start = time.monotonic()
    further = [str(v) for server in more for v in server]
    out = subprocess.run(MX_QUERY_RUNNER + [MX_QUERY, domain, host, str(port), str(wait_ms)] +
                         further,
                         capture_output=True, text=True, timeout=30, check=True)
    took = time.monotonic() - start
    # The tool's own measure leaves out the start of the process (slow under wine).
    for line in out.stderr.splitlines():
        if line.startswith("took_ms "):
            took = int(line.split()[1]) / 1000
    return out.stdout.rstrip("\n"), took


def free_udp_and_tcp_port():
    """A loopback port free for both UDP and TCP: dnsmasq binds both."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u, socket.socket() as t:
            u.bind(("127.0.0.1", 0))
            port = u.getsockname()[1]
            try:
                t.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


def start_dnsmasq(port):
    mx = ["--mx-host=example.test,mx-a.example.test,30",
          "--mx-host=example.test,mx-b.example.test,10",
          "--mx-host=example.test,mx-c.example.test,20",
          "--mx-host=deep.sub.example.test,relay.deep.sub.example.test,5"]
    return subprocess.Popen([DNSMASQ, "--no-daemon", f"--port={port}", "--listen-address=127.0.0.1",
                             "--bind-interfaces", "--no-resolv", "--no-hosts",
                             "--conf-file=/dev/null", *mx],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


@pytest.fixture(scope="module")
def dnsmasq():
    """dnsmasq on a free port; a peer that cannot start fails the tests that need it."""
    assert DNSMASQ is not None, "dnsmasq is not installed (scripts/deps test installs it)"
    errors = []
    for _ in range(3):  # another program may take the port between the check and the bind
        port = free_udp_and_tcp_port()
        proc = start_dnsmasq(port)
        try:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and proc.poll() is None:
                if query("example.test", port, 200)[0]:
                    yield port
                    return
            errors.append(proc.stderr.read().decode(errors="replace") if proc.poll() is not None
                          else "no answer within 10 s")
        finally:
            proc.terminate()
            proc.wait(timeout=10)
    pytest.fail("dnsmasq did not start: " + " | ".join(errors))


@pytest.mark.parametrize("domain,want", [
    ("example.test", "mx-b.example.test"),            # lowest of 30, 10, 20
    ("EXAMPLE.test.", "mx-b.example.test"),           # case and a trailing dot
    ("deep.sub.example.test", "relay.deep.sub.example.test"),
    ("nomx.example.test", ""),                         # a name without MX
    ("other.invalid", ""),                             # nothing configured: refused
    ("bad..name", ""),                                 # not encodable: nothing sent
])
def test_dnsmasq(dnsmasq, domain, want):
    assert query(domain, dnsmasq)[0] == want


def good_reply(q, exchange="mx.example.test"):
    return DnsResponder.mx_reply(q, [(10, exchange)])


def good(r, q):
    return [("server", good_reply(q).pack())]


def wrong_id(r, q):
    reply = good_reply(q)
    reply.header.id = (q.header.id + 1) & 0xFFFF
    return [("server", reply.pack())]


def other_port_first(r, q):
    return [("other", good_reply(q, "stray.example.test").pack()), ("server", good_reply(q).pack())]


def wrong_id_first(r, q):
    stray = good_reply(q, "stray.example.test")
    stray.header.id = (q.header.id + 1) & 0xFFFF
    return [("server", stray.pack())] + good(r, q)


def other_question_first(r, q):
    other = dnslib.DNSRecord.question("other.example.test", "MX")
    other.header.id = q.header.id
    return [("server", good_reply(other, "stray.example.test").pack())] + good(r, q)


def garbage_first(r, q):
    return [("server", b"\x00" * 5), ("server", q.pack())] + good(r, q)  # a runt, our own query


def silent(r, q):
    return []


def nxdomain(r, q):
    reply = good_reply(q)
    reply.header.rcode = dnslib.RCODE.NXDOMAIN
    return [("server", reply.pack())]


def empty(r, q):
    return [("server", b"")]


def header_only_short(r, q):
    return [("server", good_reply(q).pack()[:11])]


def late(r, q):
    time.sleep(0.6)
    return [("server", good_reply(q).pack())]


def query_with(behaviour, tcp=None, wait_ms=300):
    """One query against a scripted server: (exchange, seconds, the server)."""
    r = DnsResponder(behaviour, tcp)
    try:
        got, took = query("example.test", r.port, wait_ms=wait_ms)
        return got, took, r
    finally:
        r.close()


@pytest.mark.parametrize("behaviour,want", [
    (good, "mx.example.test"),
    (wrong_id, ""),
    (silent, ""),
    (nxdomain, ""),
    (empty, ""),
    (header_only_short, ""),
    (late, ""),
    # Datagrams that are not the reply are passed over; the reply that follows counts.
    (other_port_first, "mx.example.test"),
    (wrong_id_first, "mx.example.test"),
    (other_question_first, "mx.example.test"),
    (garbage_first, "mx.example.test"),
])
def test_scripted_replies(behaviour, want):
    got, took, r = query_with(behaviour)
    assert got == want
    assert len(r.queries) == 1, "exactly one datagram goes out"
    assert r.tcp_queries == []
    assert took < 3.0, "the wait is bounded by the injected timeout"


def truncated_backup_only(r, q):
    reply = DnsResponder.mx_reply(q, [(20, "backup.example.test")])
    reply.header.tc = 1
    return [("server", reply.pack())]


def full_set(r, q):
    return DnsResponder.mx_reply(q, [(20, "backup.example.test"), (10, "mx.example.test")]).pack()


def full_set_other_id(r, q):
    reply = DnsResponder.mx_reply(q, [(10, "mx.example.test")])
    reply.header.id = (q.header.id + 1) & 0xFFFF
    return reply.pack()


def still_truncated(r, q):
    return truncated_backup_only(r, q)[0][1]


def stalled(r, q):
    time.sleep(1.5)
    return None


@pytest.mark.parametrize("tcp,want", [
    (full_set, "mx.example.test"),    # asked again over TCP: the preference-10 exchanger
    (full_set_other_id, ""),          # the stream must carry the reply too
    (still_truncated, ""),
    (lambda r, q: None, ""),          # closed without an answer
    (stalled, ""),                    # the TCP wait ends with the query's own deadline
    (None, ""),                       # nothing accepts on TCP
])
def test_truncated_reply_is_asked_again_over_tcp(tcp, want):
    got, took, r = query_with(truncated_backup_only, tcp, wait_ms=800)
    assert got == want
    assert len(r.queries) == 1
    if tcp is not None:
        assert len(r.tcp_queries) == 1
        tcp_query = dnslib.DNSRecord.parse(r.tcp_queries[0])
        assert tcp_query.q == dnslib.DNSRecord.parse(r.queries[0]).q
    assert took < 1.4, "one wait in all, UDP and TCP"


def test_query_shape_and_random_ids():
    r = DnsResponder(good)
    try:
        for _ in range(20):
            assert query("example.test", r.port, wait_ms=1000)[0] == "mx.example.test"
        ids = set()
        for data in r.queries:
            q = dnslib.DNSRecord.parse(data)
            assert q.header.rd == 1 and q.header.qr == 0
            assert (q.header.a, q.header.auth, q.header.ar) == (0, 0, 0)
            assert q.q.qtype == dnslib.QTYPE.MX and q.q.qclass == 1
            assert str(q.q.qname) == "example.test."
            ids.add(q.header.id)
        # Ids span 16 bits: twenty ids all below 10001 would be a 1e-16 chance.
        assert len(ids) >= 18 and max(ids) > 10000
    finally:
        r.close()


def test_empty_domain_sends_nothing():
    r = DnsResponder(good)
    try:
        assert query("", r.port, wait_ms=300)[0] == ""
        time.sleep(0.1)
        assert r.queries == []
    finally:
        r.close()


def whole_set(r, q):
    return [("server", DnsResponder.mx_reply(q, [(20, "backup.example.test"),
                                                (10, "mx.example.test")]).pack())]


def refused(r, q):
    reply = q.reply()
    reply.header.rcode = dnslib.RCODE.REFUSED
    return [("server", reply.pack())]


@pytest.mark.parametrize("first", [silent, refused])
def test_servers_are_asked_in_turn_each_within_its_share(first):
    # A first server that says nothing (or refuses) leaves the second its share of the wait.
    a, b = DnsResponder(first), DnsResponder(whole_set)
    try:
        got, took = query("example.test", a.port, wait_ms=1600, more=[("127.0.0.1", b.port)])
        assert got == "mx.example.test backup.example.test"
        assert (len(a.queries), len(b.queries)) == (1, 1)
        assert took < 1.6
        # The first server that answers ends the turn: the second is not asked.
        got, _ = query("example.test", b.port, wait_ms=1600, more=[("127.0.0.1", a.port)])
        assert got == "mx.example.test backup.example.test"
        assert (len(a.queries), len(b.queries)) == (1, 2)
    finally:
        a.close()
        b.close()

