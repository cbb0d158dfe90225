"""MailResolver over real UDP on loopback: dnsmasq, and a scripted responder."""
import os
import shutil
import socket
import subprocess
import threading
import time

import dnslib  # a README package: missing, the tests fail
import pytest

MX_QUERY = os.environ.get("MX_QUERY", "")
DNSMASQ = shutil.which("dnsmasq") or ("/usr/sbin/dnsmasq" if os.path.exists("/usr/sbin/dnsmasq") else None)


@pytest.fixture(autouse=True)
def mx_query_tool():
    assert os.path.exists(MX_QUERY), "MX_QUERY does not name the built mx_query tool"


def query(domain, port, wait_ms=2000, host="127.0.0.1"):
    """Runs one query; gives (exchange, seconds taken)."""
    start = time.monotonic()
    out = subprocess.run([MX_QUERY, domain, host, str(port), str(wait_ms)],
                         capture_output=True, text=True, timeout=30, check=True)
    return out.stdout.rstrip("\n"), time.monotonic() - start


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


class Responder:
    """A UDP name server whose behaviour each test scripts."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.1", 0))
        self.queries = []
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def good_reply(self, request, exchange="mx.example.test"):
        reply = request.reply()
        reply.add_answer(dnslib.RR(request.q.qname, dnslib.QTYPE.MX,
                                   rdata=dnslib.MX(exchange, 10), ttl=60))
        return reply

    def serve(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.queries.append(data)
            request = dnslib.DNSRecord.parse(data)
            for sock, payload in self.behaviour(self, request):
                (self.sock if sock == "server" else self.other).sendto(payload, peer)

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()
        self.other.close()


def good(r, q):
    return [("server", r.good_reply(q).pack())]


def wrong_id(r, q):
    reply = r.good_reply(q)
    reply.header.id = (q.header.id + 1) & 0xFFFF
    return [("server", reply.pack())]


def other_port_first(r, q):
    # The only read takes the stray datagram: the good one after it is not read.
    return [("other", r.good_reply(q, "stray.example.test").pack()), ("server", r.good_reply(q).pack())]


def silent(r, q):
    return []


def nxdomain(r, q):
    reply = r.good_reply(q)
    reply.header.rcode = dnslib.RCODE.NXDOMAIN
    return [("server", reply.pack())]


def empty(r, q):
    return [("server", b"")]


def header_only_short(r, q):
    return [("server", r.good_reply(q).pack()[:11])]


def late(r, q):
    time.sleep(0.6)
    return [("server", r.good_reply(q).pack())]


@pytest.mark.parametrize("behaviour,want", [
    (good, "mx.example.test"),
    (wrong_id, ""),
    (other_port_first, ""),
    (silent, ""),
    (nxdomain, ""),
    (empty, ""),
    (header_only_short, ""),
    (late, ""),
])
def test_scripted_replies(behaviour, want):
    r = Responder(behaviour)
    try:
        got, took = query("example.test", r.port, wait_ms=300)
        assert got == want
        assert len(r.queries) == 1, "exactly one datagram goes out"
        assert took < 3.0, "the wait is bounded by the injected timeout"
    finally:
        r.close()


def test_query_shape_and_random_ids():
    r = Responder(good)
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
    r = Responder(good)
    try:
        assert query("", r.port, wait_ms=300)[0] == ""
        time.sleep(0.1)
        assert r.queries == []
    finally:
        r.close()

