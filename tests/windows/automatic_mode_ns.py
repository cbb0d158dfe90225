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
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, HERE)

import dnslib  # noqa: E402
from aiosmtpd.controller import Controller  # noqa: E402
from conftest import wait_port  # noqa: E402
from dns_responder import DnsResponder  # noqa: E402
from mail_session import MESSAGE  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
PUBLIC = "198.51.100.7"
LISTEN_PORT = 2525


class Recorder:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope.original_content.decode("latin-1"))
        return "250 OK"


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


def private_network(folder):
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1\tlocalhost\n127.0.0.1\tdns.google\n%s\tpc.isp.test\n"
                "127.0.0.2\tmx.isp.test\n" % PUBLIC)
    resolv = os.path.join(folder, "resolv.conf")
    open(resolv, "w").close()
    for path, target in ((hosts, "/etc/hosts"), (resolv, "/etc/resolv.conf")):
        subprocess.run(["mount", "--bind", path, target], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "add", "pub0", "type", "veth", "peer", "name", "pub1"],
                   check=True)
    subprocess.run(["ip", "addr", "add", PUBLIC + "/24", "dev", "pub0"], check=True)
    for dev in ("pub0", "pub1"):
        subprocess.run(["ip", "link", "set", dev, "up"], check=True)


def udp_ports():
    """Every UDP port bound in this namespace."""
    ports = set()
    with open("/proc/net/udp") as f:
        for line in f.read().splitlines()[1:]:
            local = line.split()[1]
            ports.add(int(local.split(":")[1], 16))
    return sorted(ports)


def main(exe, work):
    private_network(work)
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINE, "wineboot", "-i"], env=env, timeout=300, check=True, **quiet)
    subprocess.Popen([WINESERVER, "-p"], env=env, **quiet).wait(60)
    subprocess.run([WINE, "cmd", "/c", "exit", "0"], env=env, timeout=120, **quiet)

    app = os.path.join(work, "app")
    os.makedirs(app)
    shutil.copy2(exe, os.path.join(app, "courlane.exe"))
    with open(os.path.join(app, "courlane.cfg"), "wb") as f:
        f.write(b"Server.Listen.Addr=127.0.0.1\r\nServer.Listen.Port=%d\r\n"
                b"Server.DirectTunnellingMode=TRUE\r\nCourlane.Language=US\r\n" % LISTEN_PORT)
    dns = DnsResponder(answer, port=53)
    recorder = Recorder()
    exchanger = Controller(recorder, hostname="127.0.0.2", port=25)
    exchanger.start()
    output = os.path.join(work, "output.txt")
    result = {}
    with open(output, "wb") as out:
        program = subprocess.Popen([WINE, "Z:" + app.replace("/", "\\") + "\\courlane.exe"],
                                   env=env, cwd=app, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT)
    try:
        result["listening"] = wait_port(LISTEN_PORT, timeout=60)
        # The probe above was the first client: its discovery came first. The strays now.
        time.sleep(1)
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
        try:
            with smtplib.SMTP("127.0.0.1", LISTEN_PORT, timeout=30) as client:
                client.sendmail("a@client.test", ["b@dest.test"], MESSAGE)
            result["sent"] = True
        except (OSError, smtplib.SMTPException) as e:
            result["sent"] = repr(e)
        # The program's MX queries (the C library's own lookups come here too).
        asked = [dnslib.DNSRecord.parse(q).q for q in dns.queries[before:]]
        result["mx_queries_after_strays"] = [str(q.qname) for q in asked
                                             if q.qtype == dnslib.QTYPE.MX]
        result["messages"] = recorder.messages
    finally:
        program.kill()
        program.wait(30)
        subprocess.run([WINESERVER, "-k"], env=env, timeout=60, **quiet)
        exchanger.stop()
        dns.close()
    with open(output, "rb") as f:
        result["output"] = f.read().decode("utf-8", errors="replace")
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
