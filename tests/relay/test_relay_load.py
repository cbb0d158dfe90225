"""The relay harness under load and faults: many relays, many short connections, no
descriptors left, a full descriptor table, resets."""

import errno
import os
import select
import socket
import threading
import time

import pytest

from relay_process import RelayProcess, fd_count, thread_count


class GreetingUpstream:
    """Accepts, sends a greeting, and keeps each connection until its peer closes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.closed = 0
        self._lock = threading.Lock()
        self._open = []
        self._stop = False
        threading.Thread(target=self._accept, daemon=True).start()
        threading.Thread(target=self._watch, daemon=True).start()

    def _accept(self):
        while not self._stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            c.sendall(b"220 up ready\r\n")
            with self._lock:
                self.accepted += 1
                self._open.append(c)

    def _watch(self):
        while not self._stop:
            with self._lock:
                socks = list(self._open)
            if not socks:
                time.sleep(0.005)
                continue
            for c in self._readable(socks):
                try:
                    data = c.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    with self._lock:
                        self._open.remove(c)
                        self.closed += 1
                    c.close()

    @staticmethod
    def _readable(socks):
        p = select.poll()
        by_fd = {s.fileno(): s for s in socks}
        for fd in by_fd:
            p.register(fd, select.POLLIN)
        return [by_fd[fd] for fd, _ in p.poll(20)]

    def open_count(self):
        with self._lock:
            return len(self._open)

    def close(self):
        self._stop = True
        self.sock.close()


def wait_until(cond, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.01)
    return cond()


def close_and_serve_again(relay, up, clients, count):
    """Closes the clients; then the listener is still there and serves count new ones."""
    for c in clients:
        c.close()
    # A relay ends once the upstream has answered the client's end with its own: with events
    # on, each is waited for, so that its thread is free again for the next client.
    def relays_ended():
        return wait_until(lambda: relay.count("disconnect") == relay.count("connect"))

    assert wait_until(lambda: up.open_count() == 0) and relays_ended()
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", relay.port), timeout=30) as c:
            assert c.recv(100) == b"220 up ready\r\n"
        assert relays_ended()


def test_thousand_simultaneous_relays_are_all_served(harness):
    up = GreetingUpstream()
    with RelayProcess(harness, "127.0.0.1", up.port, ["--quiet"]) as relay:
        clients = []
        for _ in range(1000):
            c = socket.create_connection(("127.0.0.1", relay.port), timeout=30)
            clients.append(c)
        for c in clients:
            assert c.recv(100) == b"220 up ready\r\n"
        assert thread_count(relay.pid) >= 1000
        # Every relay still carries bytes both ways.
        for c in clients[::50]:
            c.sendall(b"NOOP\r\n")
        for c in clients:
            c.close()
        assert wait_until(lambda: up.closed == 1000)
        assert wait_until(lambda: thread_count(relay.pid) <= 3)
    assert relay.returncode == 0
    up.close()


def test_short_connections_leave_no_descriptor_or_thread(harness):
    up = GreetingUpstream()
    with RelayProcess(harness, "127.0.0.1", up.port, ["--quiet"]) as relay:
        def one():
            with socket.create_connection(("127.0.0.1", relay.port), timeout=30) as c:
                assert c.recv(100) == b"220 up ready\r\n"
        one()
        assert wait_until(lambda: up.closed == 1)
        fds, threads = fd_count(relay.pid), thread_count(relay.pid)

        def worker(n):
            for _ in range(n):
                one()
        workers = [threading.Thread(target=worker, args=(2500,)) for _ in range(4)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        assert wait_until(lambda: up.closed == 10001)
        assert wait_until(lambda: fd_count(relay.pid) <= fds and thread_count(relay.pid) <= threads)
    up.close()


def test_listener_serves_again_once_descriptors_are_free(harness):
    with open(harness, "rb") as f:
        if b"__asan_init" in f.read():
            pytest.skip("at the descriptor limit the sanitizer runtime cannot check a thrown "
                        "exception's type (it needs a pipe) and reports a false error")
    up = GreetingUpstream()
    with RelayProcess(harness, "127.0.0.1", up.port, ["--quiet", "--nofile", "32"]) as relay:
        # Far more relays than 32 descriptors allow; the connects themselves complete in the
        # kernel's queue or wait there.
        clients = []
        for _ in range(40):
            c = socket.socket()
            c.setblocking(False)
            err = c.connect_ex(("127.0.0.1", relay.port))
            assert err in (0, errno.EINPROGRESS)
            clients.append(c)
        assert wait_until(lambda: up.accepted >= 10)
        time.sleep(0.5)
        served = up.accepted
        assert served < 40  # the descriptor table really was full
        close_and_serve_again(relay, up, clients, 5)
    assert relay.returncode == 0
    up.close()


def test_reset_client_ends_only_its_own_relay(harness):
    up = GreetingUpstream()
    with RelayProcess(harness, "127.0.0.1", up.port) as relay:
        keep = socket.create_connection(("127.0.0.1", relay.port), timeout=30)
        assert keep.recv(100).startswith(b"220")
        for _ in range(20):
            r = socket.create_connection(("127.0.0.1", relay.port), timeout=30)
            assert r.recv(100).startswith(b"220")
            r.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            r.close()
        assert relay.wait_events("disconnect", 20)
        assert wait_until(lambda: up.closed == 20)
        assert up.open_count() == 1
        keep.sendall(b"NOOP\r\n")
        assert relay.count("disconnect") == 20
        keep.close()
        assert relay.wait_events("disconnect", 21)
    up.close()


def test_clients_beyond_the_thread_limit_are_closed_and_the_others_served(harness):
    if os.geteuid() != 0:
        pytest.skip("needs root to run the relay as a user of its own")
    up = GreetingUpstream()
    relay = RelayProcess(harness, "127.0.0.1", up.port)
    # A user id no other process runs as, allowed 8 threads in all: the relay's own two (three
    # under ThreadSanitizer) and a few connections.
    relay.cmd = ["setpriv", "--reuid=47011", "--regid=47011", "--clear-groups",
                 "prlimit", "--nproc=8", *relay.cmd]
    with relay:
        clients = [socket.create_connection(("127.0.0.1", relay.port), timeout=30)
                   for _ in range(20)]
        replies = [c.recv(100) for c in clients]
        assert b"" in replies  # no thread for it: closed without a word
        assert b"220 up ready\r\n" in replies
        close_and_serve_again(relay, up, clients, 20)
    assert relay.returncode == 0
    up.close()
