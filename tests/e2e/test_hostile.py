"""The real program where the upstream side misbehaves: a route back to the relay itself, an
upstream that writes while the client writes, an upstream that never answers a connect."""

import os
import socket
import subprocess
import threading
import time

import pytest

from conftest import debian_hosts, write_hosts
from relay_process import fd_count, thread_count
from test_routing import dns, refusal, refusal_line, us_text  # noqa: F401 (dns is a fixture)

def loop_line():
    return refusal_line(us_text("LoopError1"))


def wait_listening(port, timeout=10.0):
    """True once a socket listens on the port, found without connecting to it: a probe
    connection would itself be relayed and reach the test's upstream first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                    return True
        time.sleep(0.05)
    return False


def fixed(program, host, port, listen=None):
    lines = ["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
             "Server.TX.Addr=" + host, "Server.TX.Port=" + str(port)]
    if listen:
        lines.append("Server.Listen.Addr=" + listen)
    program.write_cfg(lines)
    program.start()
    assert wait_listening(25), program.stop()


def cpu_ticks(pid):
    """User plus system time of a process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def settle(pid, threads, fds):
    """Waits up to 10 s for the thread and descriptor counts to fall to the given ones."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if thread_count(pid) <= threads and fd_count(pid) <= fds:
            return True
        time.sleep(0.05)
    return False


def log_lines(err, text):
    return [l for l in err.splitlines() if text in l]


@pytest.mark.parametrize("host,listen", [
    ("127.0.0.1", None), ("localhost", None), ("courlane", None), ("0.0.0.0", None),
    ("127.0.0.9", "0.0.0.0"),
])
def test_fixed_server_at_the_relay_itself_is_refused_with_one_line(program, host, listen):
    fixed(program, host, 25, listen)
    pid = program.proc.pid
    time.sleep(0.2)
    threads, fds = thread_count(pid), fd_count(pid)
    for _ in range(5):
        assert refusal() == loop_line()
    assert settle(pid, threads, fds), (thread_count(pid), fd_count(pid), threads, fds)
    before = cpu_ticks(pid)
    time.sleep(1)
    assert cpu_ticks(pid) - before <= 10  # nothing left spinning
    code, _, err = program.stop()
    assert code == 0
    lines = log_lines(err, "own listening endpoint")
    assert len(lines) == 5, err
    assert all("upstream %s:25" % host in l for l in lines), lines


def test_exchanger_at_the_relay_itself_is_refused_with_one_line(program, dns,  # noqa: F811
                                                               public_address):
    write_hosts(debian_hosts("127.0.0.1\tdns.google mx.isp.test",
                             public_address + "\tclient.isp.test"))
    program.start()
    assert wait_listening(25), program.stop()
    pid = program.proc.pid
    time.sleep(0.2)
    threads, fds = thread_count(pid), fd_count(pid)
    for _ in range(5):
        assert refusal() == loop_line()
    assert settle(pid, threads, fds)
    code, _, err = program.stop()
    assert code == 0
    assert log_lines(err, "upstream mx.isp.test:25"), err


def send_then_receive(sock, data, size):
    """Writes everything, then reads size bytes."""
    sock.sendall(data)
    return receive(sock, size)


def send_while_receiving(sock, data, size):
    """Writes everything from a second thread while reading size bytes."""
    writer = threading.Thread(target=sock.sendall, args=(data,))
    writer.start()
    received = receive(sock, size)
    writer.join(60)
    return received


def receive(sock, size):
    received = bytearray()
    while len(received) < size:
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        received += chunk
    return bytes(received)


@pytest.mark.parametrize("strict", ["upstream", "client"])
def test_both_sides_writing_32_mib_first_arrive_intact(program, strict):
    # One side writes all of its 32 MiB before it reads a byte; the other writes and reads at
    # once. Directly connected, they finish; a relay that stops reading one way while a write
    # the other way waits would hold both for good.
    size = 32 * 1024 * 1024
    upstream_data = bytes((i * 7 + 1) & 0xFF for i in range(256)) * (size // 256)
    client_data = bytes((i * 13 + 5) & 0xFF for i in range(256)) * (size // 256)
    server = socket.create_server(("127.0.0.2", 2525))
    fixed(program, "127.0.0.2", 2525)
    got = {}

    def upstream():
        conn, _ = server.accept()
        conn.settimeout(20)
        exchange = send_then_receive if strict == "upstream" else send_while_receiving
        got["upstream"] = exchange(conn, upstream_data, size)
        conn.close()

    up = threading.Thread(target=upstream)
    up.start()
    with socket.create_connection(("127.0.0.1", 25), timeout=20) as c:
        exchange = send_then_receive if strict == "client" else send_while_receiving
        got["client"] = exchange(c, client_data, size)
    up.join(60)
    server.close()
    assert got.get("client") == upstream_data
    assert got.get("upstream") == client_data
    assert program.stop()[0] == 0


def test_clients_leaving_a_hung_connect_free_their_threads(program):
    # Packets to this network go to loopback, where no address takes them: SYNs go unanswered.
    subprocess.run(["ip", "route", "replace", "10.88.0.0/24", "dev", "lo"], check=True)
    try:
        fixed(program, "10.88.0.2", 25)
        pid = program.proc.pid
        time.sleep(0.3)
        threads, fds = thread_count(pid), fd_count(pid)
        clients = [socket.create_connection(("127.0.0.1", 25), timeout=10) for _ in range(20)]
        deadline = time.monotonic() + 10  # slow under ThreadSanitizer
        while thread_count(pid) < threads + 20 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert thread_count(pid) >= threads + 20  # each waits on its upstream
        for c in clients:
            c.close()
        assert settle(pid, threads, fds), (thread_count(pid), fd_count(pid), threads, fds)
        code, _, err = program.stop()
        assert code == 0
        lines = log_lines(err, "upstream 10.88.0.2:25")
        assert len(lines) == 20, err
        assert all("client left" in l for l in lines), lines
    finally:
        subprocess.run(["ip", "route", "del", "10.88.0.0/24", "dev", "lo"])


def test_refused_upstream_writes_one_log_line_and_no_byte(program):
    port = socket.create_server(("127.0.0.2", 0))
    closed_port = port.getsockname()[1]
    port.close()
    fixed(program, "127.0.0.2", closed_port)
    assert refusal() == b""
    code, _, err = program.stop()
    assert code == 0
    lines = log_lines(err, "upstream 127.0.0.2:%d" % closed_port)
    assert len(lines) == 1 and "Connection refused" in lines[0], err
    assert lines[0].split(" courlane: ")[1].startswith("refused client 127.0.0.1:")
