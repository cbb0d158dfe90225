"""A real SMTP server (aiosmtpd) on any address and port, keeping the raw content of every
message it receives.

    with recording_server("127.0.0.2", 25) as recorder:
        ... send mail to 127.0.0.2:25 ...
    recorder.messages                       # each message's bytes, as sent

Needs python3-aiosmtpd: run it with Debian's /usr/bin/python3.
"""

import contextlib

from aiosmtpd.controller import Controller


class Recorder:
    """Keeps the raw content of every message an upstream server receives."""

    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope.original_content)
        return "250 OK"


@contextlib.contextmanager
def recording_server(host, port=25, name=None):
    """An SMTP server on host:port while the block runs; gives its Recorder. name is the one
    it greets with; without it, the server asks the resolver for this machine's name."""
    recorder = Recorder()
    controller = Controller(recorder, hostname=host, port=port, server_hostname=name)
    controller.start()
    try:
        yield recorder
    finally:
        controller.stop()
