"""The relay test harness as a child process.

    with RelayProcess(harness_path, "127.0.0.1", upstream_port) as relay:
        relay.port                      # where clients connect
        relay.wait_events("connect", 1) # "connect"/"disconnect" lines seen so far
    # leaving the block ends it with SIGTERM and waits; relay.returncode

Extra harness options go in ``args`` (``["--quiet"]``, ``["--nofile", "64"]``).
"""

import os
import signal
import subprocess
import threading


class RelayProcess:
    def __init__(self, harness, host, port, args=()):
        self.cmd = [harness, host, str(port), *args]
        self.proc = None
        self.port = None
        self.events = []
        self.returncode = None
        self._cond = threading.Condition()
        self._reader = None

    def start(self):
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.proc.kill()
            raise RuntimeError("harness did not start: %r" % line)
        self.port = int(line)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.events.append(line.decode().strip())
                self._cond.notify_all()

    def count(self, name):
        with self._cond:
            return self.events.count(name)

    def wait_events(self, name, count, timeout=30):
        with self._cond:
            return self._cond.wait_for(lambda: self.events.count(name) >= count, timeout)

    @property
    def pid(self):
        return self.proc.pid

    def stop(self, timeout=30):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._reader:
            self._reader.join(5)
        self.returncode = self.proc.returncode if self.proc else None
        return self.returncode

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))
