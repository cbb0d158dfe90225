"""A real SMTP server (aiosmtpd) on 127.0.0.1 that records what it receives.

    sink = SmtpSink().start()               # port 0: sink.port is the port it got
    ... send mail to 127.0.0.1:sink.port, directly or through a relay ...
    msg = sink.wait_messages(1)[0]          # Message: mail_from, rcpt_tos, content (bytes)
    sink.sessions[0].raw                    # every byte the session received, in order
    sink.wait_sessions_closed(1)            # sessions whose connection has ended
    sink.stop()

Use it as a context manager as well (``with SmtpSink() as sink:``).

Options: ``tls=True`` offers STARTTLS with a self-signed certificate made at start with the
openssl command in a temporary folder (``sink.cert_file`` is the certificate clients may
trust); ``greeting`` sets the host name in the 220 line.

``Message.content`` holds the message data exactly as the server took it (dots unstuffed,
line ends as sent, 8-bit bytes untouched). ``Session.raw`` is the plain-text command stream
the server read (after STARTTLS, the decrypted bytes). ``Session.closed_at`` is the
``time.monotonic()`` of the connection's end, or None while it is open.

The server runs an asyncio loop in a daemon thread of the calling process; it needs
python3-aiosmtpd, so run it with Debian's /usr/bin/python3.
"""

import asyncio
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

from aiosmtpd.smtp import SMTP


@dataclass
class Message:
    mail_from: str
    rcpt_tos: list
    content: bytes


@dataclass
class Session:
    raw: bytearray = field(default_factory=bytearray)
    opened_at: float = 0.0
    closed_at: float = None


class _Handler:
    def __init__(self, sink):
        self._sink = sink

    async def handle_DATA(self, server, session, envelope):
        with self._sink._cond:
            self._sink.messages.append(
                Message(envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content)
            )
            self._sink._cond.notify_all()
        return "250 2.0.0 OK queued"


class _RecordingSMTP(SMTP):
    """An aiosmtpd session that keeps every byte it reads and the time it ends."""

    def __init__(self, sink, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._record = Session(opened_at=time.monotonic())
        with sink._cond:
            sink.sessions.append(self._record)
        self._sink = sink

    def data_received(self, data):
        self._record.raw += data
        super().data_received(data)

    def connection_lost(self, exc):
        with self._sink._cond:
            self._record.closed_at = time.monotonic()
            self._sink._cond.notify_all()
        super().connection_lost(exc)


def make_self_signed(folder, name="localhost"):
    """Writes cert.pem and key.pem for `name` into folder; returns their paths."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:%s,IP:127.0.0.1" % name,
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    return cert, key


class SmtpSink:
    def __init__(self, tls=False, greeting="sink.test", data_size_limit=64 * 1024 * 1024):
        self.tls = tls
        self.greeting = greeting
        self.data_size_limit = data_size_limit
        self.host = "127.0.0.1"
        self.port = None
        self.cert_file = None
        self.messages = []
        self.sessions = []
        self._cond = threading.Condition()
        self._loop = None
        self._thread = None
        self._server = None
        self._tmp = None

    def start(self):
        context = None
        if self.tls:
            self._tmp = tempfile.mkdtemp(prefix="smtp-sink-")
            self.cert_file, key = make_self_signed(self._tmp)
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(self.cert_file, key)
        handler = _Handler(self)
        self._loop = asyncio.new_event_loop()
        ready = threading.Event()

        def factory():
            return _RecordingSMTP(
                self, handler, hostname=self.greeting, tls_context=context,
                require_starttls=False, data_size_limit=self.data_size_limit,
                loop=self._loop)

        def run():
            asyncio.set_event_loop(self._loop)
            self._server = self._loop.run_until_complete(
                self._loop.create_server(factory, self.host, 0))
            self.port = self._server.sockets[0].getsockname()[1]
            ready.set()
            self._loop.run_forever()

        self._thread = threading.Thread(target=run, name="smtp-sink", daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("SMTP sink did not start")
        return self

    def stop(self):
        if self._loop is not None:
            async def close():
                self._server.close()
                await self._server.wait_closed()
            try:
                asyncio.run_coroutine_threadsafe(close(), self._loop).result(5)
            except Exception:
                pass
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(5)
            self._loop = None
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None

    def __enter__(self):
        return self.start() if self._loop is None else self

    def __exit__(self, *exc):
        self.stop()

    def wait_messages(self, count, timeout=30):
        """Waits until `count` messages have arrived; returns the list of all of them."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.messages) >= count, timeout):
                raise TimeoutError("%d of %d messages arrived" % (len(self.messages), count))
            return list(self.messages)

    def wait_sessions(self, count, timeout=30):
        """Waits until `count` sessions have been opened; returns them."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.sessions) >= count, timeout):
                raise TimeoutError("%d of %d sessions opened" % (len(self.sessions), count))
            return list(self.sessions)

    def wait_sessions_closed(self, count, timeout=30):
        """Waits until `count` sessions have ended; returns the ended ones."""
        def ended():
            return [s for s in self.sessions if s.closed_at is not None]
        with self._cond:
            if not self._cond.wait_for(lambda: len(ended()) >= count, timeout):
                raise TimeoutError("%d of %d sessions ended" % (len(ended()), count))
            return ended()
