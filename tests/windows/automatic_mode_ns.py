"""courlane.exe in automatic mode under wine, inside private mount, network and UTS namespaces
of its own (run by test_automatic_mode.py through unshare): a fresh wine prefix with its own
wineserver (wine's sockets live in the server's network namespace), the public address on an
interface, dns.google and the exchanger in a private /etc/hosts, a name server on 127.0.0.1:53
(which gives the public addresses' reverse names and the exchanger) and an SMTP server on
127.0.0.2:25. Before the mail, one datagram goes to every UDP port that
anything holds in the namespace (the program's alone, and the test's name server).

    automatic_mode_ns.py <courlane.exe> <work folder>

Prints one JSON object: the UDP ports hit, the MX queries seen after them, the messages the exchanger
received, the program's output.
"""

import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, HERE)

import dnslib  # noqa: E402
from conftest import wait_port  # noqa: E402
from dns_responder import DnsResponder  # noqa: E402
from recording_smtp import recording_server  # noqa: E402
from wine_namespace import PUBLIC, WinePrefix, mail_sent, private_network  # noqa: E402

LISTEN_PORT = 2525


# The reverse names of the public addresses, as the name server gives them (the program asks it
# for them itself, as for the exchanger).
REVERSE = {"7.100.51.198.in-addr.arpa.": "pc.isp.test", "9.113.0.203.in-addr.arpa.": "pc2.isp.test"}


def answer(responder, request):
    """A PTR query gets the address's name from REVERSE, any other query mx.isp.test."""
    if request.q.qtype == dnslib.QTYPE.PTR:
        reply = request.reply()
        name = REVERSE.get(str(request.q.qname))
        if name:
            reply.add_answer(dnslib.RR(request.q.qname, dnslib.QTYPE.PTR, rdata=dnslib.PTR(name),
                                       ttl=60))
        return [("server", reply.pack())]
    return [("server", responder.mx_reply(request, [(10, "mx.isp.test")]).pack())]


def udp_ports():
    """Every UDP port bound in this namespace."""
    ports = set()
    with open("/proc/net/udp") as f:
        for line in f.read().splitlines()[1:]:
            local = line.split()[1]
            ports.add(int(local.split(":")[1], 16))
    return sorted(ports)


def main(exe, work):
    private_network(work, ["127.0.0.1\tlocalhost", "127.0.0.1\tdns.google",
                           PUBLIC + "\tpc.isp.test", "127.0.0.2\tmx.isp.test"])
    wine = WinePrefix(work)
    dns = DnsResponder(answer, port=53)
    try:
        with recording_server("127.0.0.2", 25) as recorder:
            result = drive(wine, dns, recorder, exe)
    finally:
        dns.close()
    result["output"] = wine.program_output()
    print(json.dumps(result))


def drive(wine, dns, recorder, exe):
    program, _ = wine.start_program(exe, [
        "Server.Listen.Addr=127.0.0.1", "Server.Listen.Port=%d" % LISTEN_PORT,
        "Server.DirectTunnellingMode=TRUE", "Courlane.Language=US"])
    result = {}
    try:
        result["listening"] = wait_port(LISTEN_PORT, timeout=60)
        # The probe above was the first client: its discovery comes first, up to its MX query
        # (answered at once). The strays after it.
        end = time.monotonic() + 20
        while time.monotonic() < end and not any(
                dnslib.DNSRecord.parse(q).q.qtype == dnslib.QTYPE.MX for q in dns.queries):
            time.sleep(0.05)
        before = len(dns.queries)
        hit = [p for p in udp_ports() if p != 53]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stray:
            for port in hit:
                for address in ("127.0.0.1", PUBLIC):
                    stray.sendto(b"\x01", (address, port))
        result["udp_ports_hit"] = hit
        time.sleep(0.5)
        # A new public address: the cached exchanger is for the old one, so this mail's
        # discovery runs after the strays.
        subprocess.run(["ip", "addr", "del", PUBLIC + "/24", "dev", "pub0"], check=True)
        subprocess.run(["ip", "addr", "add", "203.0.113.9/24", "dev", "pub0"], check=True)
        with open("/etc/hosts", "a") as f:
            f.write("203.0.113.9\tpc2.isp.test\n")
        result["sent"] = mail_sent(LISTEN_PORT)
        # The program's MX queries (the C library's own lookups come here too).
        asked = [dnslib.DNSRecord.parse(q).q for q in dns.queries[before:]]
        result["mx_queries_after_strays"] = [str(q.qname) for q in asked
                                             if q.qtype == dnslib.QTYPE.MX]
        result["messages"] = [m.decode("latin-1") for m in recorder.messages]
    finally:
        wine.stop(program)
    return result


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
