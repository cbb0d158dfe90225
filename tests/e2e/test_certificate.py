"""What a mail program's certificate check meets through the relay.

STARTTLS passes through untouched, so the certificate that reaches the mail
program is the upstream server's own: it names the upstream, never courlane.
A client that checks names against courlane refuses it; one told the
upstream's name accepts it and the mail goes through, still encrypted end to end.
"""

import os
import smtplib
import ssl
import sys

import pytest

from conftest import wait_port

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from smtp_sink import SmtpSink  # noqa: E402

MESSAGE = b"From: a@client.test\r\nTo: b@dest.test\r\nSubject: sealed\r\n\r\nbody\r\n"


@pytest.mark.parametrize("expected_name,delivered", [
    ("courlane", False),   # the name the mail program was given: the check fails
    ("localhost", True),   # the upstream's own name, which its certificate holds
])
def test_starttls_certificate_names_the_upstream(program, expected_name, delivered):
    with SmtpSink(tls=True) as sink:
        program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                           "Server.TX.Addr=127.0.0.1", "Server.TX.Port=%d" % sink.port])
        program.start()
        assert wait_port("127.0.0.1", 25), program.stop()
        context = ssl.create_default_context(cafile=sink.cert_file)  # trusts the upstream
        with smtplib.SMTP("courlane", 25, timeout=30) as client:
            client.ehlo("client.test")
            client._host = expected_name  # the name the certificate is checked against
            if delivered:
                client.starttls(context=context)
                client.ehlo("client.test")
                client.sendmail("a@client.test", ["b@dest.test"], MESSAGE)
            else:
                with pytest.raises(ssl.SSLCertVerificationError, match="Hostname mismatch"):
                    client.starttls(context=context)
        if delivered:
            assert [m.content for m in sink.wait_messages(1)] == [MESSAGE]
        else:
            assert sink.messages == []
        assert program.stop()[0] == 0
