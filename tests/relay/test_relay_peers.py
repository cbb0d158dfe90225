"""Real SMTP clients (smtplib, swaks) through the relay harness to a real aiosmtpd server."""

import os
import random
import smtplib
import socket
import ssl
import subprocess

import pytest

from relay_process import RelayProcess
from smtp_sink import SmtpSink


def body(lines):
    return b"".join(line + b"\r\n" for line in lines)


HEADERS = [b"From: a@example.test", b"To: b@example.test", b"Subject: relay", b""]
rng = random.Random(7)
MESSAGES = {
    "plain": body(HEADERS + [b"Hello through the relay."]),
    "dot-lines": body(HEADERS + [b".", b".leading dot", b"..two dots", b"middle . dot", b". "]),
    "8-bit": body(HEADERS + [bytes(range(128, 256)), "Grüße, déjà vu".encode("latin-1"),
                             "€ ✓".encode()]),
    "10MB": body(HEADERS + [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 .")
                                  for _ in range(998)) for _ in range(10 * 1024 * 1024 // 1000)]),
}


def stuffed(message):
    return b"".join(b"." + l if l.startswith(b".") else l
                    for l in message.splitlines(keepends=True))


@pytest.mark.parametrize("name", list(MESSAGES))
def test_smtplib_message_arrives_byte_for_byte(relay, sink, name):
    message = MESSAGES[name]
    with smtplib.SMTP("127.0.0.1", relay.port, timeout=60) as client:
        client.ehlo("client.test")
        client.sendmail("a@example.test", ["b@example.test"], message,
                        mail_options=["BODY=8BITMIME"])
    got = sink.wait_messages(1)[0]
    assert got.content == message
    assert got.rcpt_tos == ["b@example.test"]
    assert b"\r\n" + stuffed(message) + b".\r\n" in bytes(sink.sessions[0].raw)


@pytest.mark.parametrize("name", ["plain", "dot-lines", "8-bit"])
def test_swaks_message_arrives_byte_for_byte(relay, sink, tmp_path, name):
    path = tmp_path / "msg.eml"
    path.write_bytes(MESSAGES[name][:-2])  # swaks ends the data with its own CR LF
    run = subprocess.run(
        ["swaks", "--server", "127.0.0.1", "--port", str(relay.port), "--from", "a@example.test",
         "--to", "b@example.test", "--data", str(path), "--helo", "client.test", "--silent", "2"],
        capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert sink.wait_messages(1)[0].content == MESSAGES[name]


def test_starttls_through_relay(harness):
    with SmtpSink(tls=True) as sink, RelayProcess(harness, "127.0.0.1", sink.port) as relay:
        context = ssl.create_default_context(cafile=sink.cert_file)
        with smtplib.SMTP("127.0.0.1", relay.port, timeout=30) as client:
            client.ehlo("client.test")
            client.starttls(context=context)
            client.ehlo("client.test")
            client.sendmail("a@example.test", ["b@example.test"], MESSAGES["8-bit"])
        assert sink.wait_messages(1)[0].content == MESSAGES["8-bit"]
        # The relay only moved ciphertext: the sink read STARTTLS in clear, the rest encrypted.
        assert b"STARTTLS\r\n" in bytes(sink.sessions[0].raw)


def read_reply(f):
    lines = []
    while True:
        line = f.readline()
        lines.append(line)
        if len(line) < 4 or line[3:4] != b"-":
            return b"".join(lines)


def test_quit_gets_whole_closing_reply_then_close(relay, sink):
    with socket.create_connection(("127.0.0.1", relay.port), timeout=30) as s:
        f = s.makefile("rb")
        assert read_reply(f).startswith(b"220 ")
        s.sendall(b"EHLO client.test\r\n")
        assert read_reply(f).startswith(b"250")
        s.sendall(b"QUIT\r\n")
        assert f.read() == b"221 Bye\r\n"  # everything up to the close
        f.close()  # the socket's descriptor closes with its last user
    assert relay.wait_events("disconnect", 1)


def test_client_dropping_mid_data_closes_upstream(relay, sink):
    s = socket.create_connection(("127.0.0.1", relay.port), timeout=30)
    f = s.makefile("rb")
    read_reply(f)
    for command in (b"EHLO client.test", b"MAIL FROM:<a@example.test>",
                    b"RCPT TO:<b@example.test>", b"DATA"):
        s.sendall(command + b"\r\n")
        read_reply(f)
    s.sendall(b"Subject: cut\r\n\r\nhalf a mess")
    f.close()
    s.close()
    # aiosmtpd would wait 300 s for more data: an end within the wait is the relay's doing.
    sink.wait_sessions_closed(1, timeout=20)
    assert sink.messages == []
    assert relay.wait_events("disconnect", 1)


def test_unreachable_upstream_closes_client_without_a_byte(harness):
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))
    port = dead.getsockname()[1]
    dead.close()
    with RelayProcess(harness, "127.0.0.1", port) as relay:
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", relay.port), timeout=30) as s:
                assert s.recv(100) == b""
        assert relay.wait_events("disconnect", 3)
    assert relay.count("connect") == relay.count("disconnect") == 3
    assert relay.returncode == 0


def test_harness_ends_cleanly_with_relays_open(harness, sink):
    relay = RelayProcess(harness, "127.0.0.1", sink.port).start()
    clients = [socket.create_connection(("127.0.0.1", relay.port), timeout=30) for _ in range(3)]
    for c in clients:
        assert c.recv(100).startswith(b"220 ")
    assert relay.stop() == 0
    assert relay.events[-1] == "stopped"
    assert relay.count("disconnect") == 3
    for c in clients:
        assert c.recv(100) == b""
        c.close()
    sink.wait_sessions_closed(3, timeout=10)
