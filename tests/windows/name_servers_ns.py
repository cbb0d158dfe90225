"""courlane.exe in automatic mode under wine, where the built-in public name server has no
route and /etc/resolv.conf names a name server on 127.0.0.1:53 (run by test_name_servers.py
through unshare; the namespaces are set up by wine_namespace.py):

    name_servers_ns.py <courlane.exe> <window_driver.exe> <work folder> answering|silent

answering: that name server gives the public address's reverse name and its domain's
exchanger, an SMTP server on 127.0.0.2:25; a mail is sent through the program.
silent: that name server takes every query and never answers. A client connects; once the
program's first query has come, the Windows session ends as a logoff ends it.

Prints one JSON object.
"""

import json
import os
import socket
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
REVERSE = ".".join(reversed(PUBLIC.split("."))) + ".in-addr.arpa."


def answering(responder, request):
    """The reverse name of PUBLIC for its PTR query, mx.isp.test for anything else."""
    if request.q.qtype == dnslib.QTYPE.PTR and str(request.q.qname) == REVERSE:
        reply = request.reply()
        reply.add_answer(dnslib.RR(request.q.qname, dnslib.QTYPE.PTR,
                                   rdata=dnslib.PTR("pc.isp.test"), ttl=60))
        return [("server", reply.pack())]
    return [("server", responder.mx_reply(request, [(10, "mx.isp.test")]).pack())]


def silent(responder, request):
    return []


def queries_seen(dns):
    return [(str(q.q.qname), dnslib.QTYPE[q.q.qtype])
            for q in (dnslib.DNSRecord.parse(d) for d in dns.queries)]


def drive(wine, dns, recorder, exe, driver, scenario):
    program, settings = wine.start_program(exe, [
        "Server.Listen.Addr=127.0.0.1", "Server.Listen.Port=%d" % LISTEN_PORT,
        "Server.DirectTunnellingMode=TRUE", "Courlane.Language=US"])
    copy = os.path.join(os.path.dirname(settings), "courlane.exe")
    result = {}
    client = None
    try:
        result["listening"] = wait_port(LISTEN_PORT, timeout=60)
        if scenario == "answering":
            result["sent"] = mail_sent(LISTEN_PORT)
            result["messages"] = [m.decode("latin-1") for m in recorder.messages]
        else:
            before = len(dns.queries)  # the probe above was a client too
            client = socket.create_connection(("127.0.0.1", LISTEN_PORT), timeout=30)
            end = time.monotonic() + 20
            while len(dns.queries) == before and time.monotonic() < end:
                time.sleep(0.02)
            result["asked_before_the_end"] = len(dns.queries) > before
            os.remove(settings)
            code, out = wine.run(wine.windows_path(driver), wine.windows_path(copy), "endsession")
            result["endsession_exit"], result["endsession_output"] = code, out
            result["endsession_ms"] = int(out.split()[-1]) if code == 0 else None
            result["settings_saved"] = os.path.exists(settings)
    finally:
        if client is not None:
            client.close()
        wine.stop(program)
    return result


def main(exe, driver, work, scenario):
    # No hosts line names PUBLIC, so its reverse name is asked of a name server. The built-in
    # one's name leads to an address that no route reaches.
    private_network(work, ["127.0.0.1\tlocalhost", "192.0.2.53\tdns.google",
                           "127.0.0.2\tmx.isp.test"], ["nameserver 127.0.0.1"])
    wine = WinePrefix(work, display=scenario == "silent")  # the session ends at the tray
    dns = DnsResponder(answering if scenario == "answering" else silent, port=53)
    try:
        # Named, as the one name server here may never answer.
        with recording_server("127.0.0.2", 25, name="mx.isp.test") as recorder:
            result = drive(wine, dns, recorder, exe, driver, scenario)
    finally:
        dns.close()
    result["queries"] = queries_seen(dns)
    result["output"] = wine.program_output()
    print(json.dumps(result))


if __name__ == "__main__":
    main(*sys.argv[1:5])
