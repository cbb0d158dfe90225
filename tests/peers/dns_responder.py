"""A name server on 127.0.0.1 whose answers each test scripts, over UDP and TCP.

    r = DnsResponder(behaviour, port=0)     # port 0: r.port is the port it got (UDP and TCP)
    ... queries to 127.0.0.1:r.port ...
    r.queries, r.tcp_queries                # the raw queries received, in order
    r.close()

behaviour(r, request) gives the datagrams to send back for one UDP query (a dnslib
DNSRecord): a list of (sender, bytes), sender "server" (the port queried) or "other" (a
second socket of the same host). tcp(r, request) gives the message to answer a query over
TCP with (sent after its two-byte length), or None to close without a word; without tcp,
the TCP port is bound but never accepts. Helpers: r.mx_reply(request, [(pref, exchange)]).

Needs python3-dnslib: run it with Debian's /usr/bin/python3.
"""

import socket
import struct
import threading

import dnslib


class DnsResponder:
    def __init__(self, behaviour, tcp=None, port=0):
        self.behaviour = behaviour
        self.tcp = tcp
        self.queries = []
        self.tcp_queries = []
        self.sock, self.listener = self._bind(port)
        self.port = self.sock.getsockname()[1]
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.listener.settimeout(0.2)
        self.running = True
        self.threads = [threading.Thread(target=self._serve_udp, daemon=True)]
        if tcp is not None:
            self.listener.listen(8)
            self.threads.append(threading.Thread(target=self._serve_tcp, daemon=True))
        for t in self.threads:
            t.start()

    @staticmethod
    def _bind(port):
        """A UDP and a TCP socket on the same loopback port."""
        for _ in range(50):
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.1", port))
            tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                tcp.bind(("127.0.0.1", udp.getsockname()[1]))
                return udp, tcp
            except OSError:
                udp.close()
                tcp.close()
                if port:
                    raise
        raise OSError("no loopback port free for both UDP and TCP")

    @staticmethod
    def mx_reply(request, exchangers):
        reply = request.reply()
        for pref, exchange in exchangers:
            reply.add_answer(dnslib.RR(request.q.qname, dnslib.QTYPE.MX,
                                       rdata=dnslib.MX(exchange, pref), ttl=60))
        return reply

    def _serve_udp(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.queries.append(data)
            request = dnslib.DNSRecord.parse(data)
            for sender, payload in self.behaviour(self, request):
                (self.sock if sender == "server" else self.other).sendto(payload, peer)

    def _serve_tcp(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    data = self._read(conn, 2)
                    data = self._read(conn, struct.unpack("!H", data)[0])
                except (OSError, ValueError):
                    continue
                self.tcp_queries.append(data)
                answer = self.tcp(self, dnslib.DNSRecord.parse(data))
                if answer is not None:
                    conn.sendall(struct.pack("!H", len(answer)) + answer)

    @staticmethod
    def _read(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise ValueError("closed early")
            data += chunk
        return data

    def close(self):
        self.running = False
        for t in self.threads:
            t.join()
        for s in (self.sock, self.listener, self.other):
            s.close()
