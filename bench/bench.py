#!/usr/bin/python3
"""Relay benchmark: our relay beside socat and haproxy on loopback, in one run.

    /usr/bin/python3 bench/bench.py --harness build-r/tests/relay/relay_harness

Prints a Markdown table; ratios are to haproxy. See bench/README.md.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024
GIB = 1024 * MIB


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("nothing listens on %d" % port)


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def cpu_seconds(pid):
    """User and system time of the process, its threads and its reaped children."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = sum(int(fields[i]) for i in (11, 12, 13, 14))
    total = ticks / os.sysconf("SC_CLK_TCK")
    for child in descendants(pid)[1:]:
        try:
            with open("/proc/%d/stat" % child) as f:
                cf = f.read().rsplit(")", 1)[1].split()
            total += (int(cf[11]) + int(cf[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return total


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def threads(pid):
    n = 0
    for p in descendants(pid):
        try:
            n += len(os.listdir("/proc/%d/task" % p))
        except OSError:
            pass
    return n


class Subject:
    name = ""

    def __init__(self, upstream_port, tmp):
        self.upstream_port = upstream_port
        self.tmp = tmp
        self.proc = None
        self.port = None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    @property
    def pid(self):
        return self.proc.pid


class OurRelay(Subject):
    name = "courlane"

    def __init__(self, upstream_port, tmp, harness):
        super().__init__(upstream_port, tmp)
        self.proc = subprocess.Popen([harness, "127.0.0.1", str(upstream_port), "--quiet"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())


class Program(Subject):
    """The real program in fixed mode, from a copy in a temporary folder with its settings file.

    It writes the hosts file at start, so it only runs inside the private mount and network
    namespaces that main() sets up (see --program)."""

    name = "courlane"

    def __init__(self, upstream_port, tmp, program):
        super().__init__(upstream_port, tmp)
        self.port = free_port()
        folder = os.path.join(tmp, "program")
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, exe)
        settings = ["Server.Listen.Addr=127.0.0.1", "Server.Listen.Port=%d" % self.port,
                    "Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
                    "Server.TX.Addr=127.0.0.1", "Server.TX.Port=%d" % upstream_port]
        with open(os.path.join(folder, "courlane.cfg"), "wb") as f:
            f.write("".join(line + "\r\n" for line in settings).encode())
        home = os.path.join(tmp, "home")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("XDG_")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "run"), QT_QPA_PLATFORM="offscreen")
        for d in (env["XDG_CONFIG_HOME"], env["XDG_RUNTIME_DIR"]):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.proc = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, timeout=30)


def enter_private_namespaces(tmp, outer):
    """Inside `unshare -m -n`: loopback up, and a temporary hosts file over /etc/hosts.

    `outer` names the namespaces of the process that started unshare: nothing is mounted
    unless both the mount and the network namespace really differ from them."""
    here = "%s %s" % (os.readlink("/proc/self/ns/mnt"), os.readlink("/proc/self/ns/net"))
    if any(a == b for a, b in zip(here.split(), outer.split())):
        sys.exit("not inside private mount and network namespaces; refusing to mount")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    hosts = os.path.join(tmp, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1\tlocalhost\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)


class Socat(Subject):
    name = "socat"

    def __init__(self, upstream_port, tmp):
        super().__init__(upstream_port, tmp)
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,backlog=4096" % self.port,
             "TCP:127.0.0.1:%d" % upstream_port], stderr=subprocess.DEVNULL)
        wait_listening(self.port)


class Haproxy(Subject):
    name = "haproxy"

    def __init__(self, upstream_port, tmp):
        super().__init__(upstream_port, tmp)
        self.port = free_port()
        cfg = os.path.join(tmp, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write("""global
    maxconn 9000
defaults
    mode tcp
    timeout connect 10s
    timeout client 1h
    timeout server 1h
frontend relay
    bind 127.0.0.1:%d
    default_backend upstream
backend upstream
    server up 127.0.0.1:%d
""" % (self.port, upstream_port))
        self.proc = subprocess.Popen(["haproxy", "-db", "-f", cfg], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_listening(self.port)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exact(s, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            raise RuntimeError("closed early")
        buf += chunk
    return bytes(buf)


def greet(port):
    s = connect(port)
    recv_exact(s, 40)
    return s


def throughput(subject, nbytes):
    """Seconds and relay CPU seconds for nbytes up, then for nbytes down."""
    results = {}
    block = memoryview(bytes(range(256)) * 4096)  # 1 MiB
    for direction in ("up", "down"):
        s = greet(subject.port)
        cpu0 = cpu_seconds(subject.pid)
        t0 = time.perf_counter()
        if direction == "up":
            s.sendall(b"SINK %d\r\n" % nbytes)
            left = nbytes
            while left > 0:
                n = min(left, len(block))
                s.sendall(block[:n])
                left -= n
            recv_exact(s, 6)
        else:
            s.sendall(b"SRC %d\r\n" % nbytes)
            buf = bytearray(MIB)
            left = nbytes
            while left > 0:
                n = s.recv_into(buf, min(left, MIB))
                if n == 0:
                    raise RuntimeError("closed early")
                left -= n
        elapsed = time.perf_counter() - t0
        s.close()
        time.sleep(0.2)  # let a forking relay reap its child
        results[direction] = (elapsed, cpu_seconds(subject.pid) - cpu0)
    return results


def round_trips(subject, command, count, cap_seconds):
    s = greet(subject.port)
    line = (command + b" " + b"x" * 60)[:58] + b"\r\n"
    samples = []
    end = time.perf_counter() + cap_seconds
    for _ in range(count):
        t0 = time.perf_counter()
        s.sendall(line)
        recv_exact(s, 40)
        samples.append(time.perf_counter() - t0)
        if time.perf_counter() > end:
            break
    s.sendall(b"QUIT\r\n")
    s.close()
    samples.sort()
    return samples[len(samples) // 2], samples[min(len(samples) - 1, len(samples) * 99 // 100)]


def one_session(port):
    s = greet(port)
    s.sendall(b"QUIT\r\n")
    data = b""
    while True:
        chunk = s.recv(64)
        if not chunk:
            break
        data += chunk
    s.close()
    if data != b"221 Bye\r\n":
        raise RuntimeError("bad closing reply %r" % data)


def connections_per_second(subject, workers, seconds):
    """Connections per second, and relay CPU milliseconds per connection."""
    counts = [0] * workers
    cpu0 = cpu_seconds(subject.pid)
    stop = time.perf_counter() + seconds

    def work(i):
        while time.perf_counter() < stop:
            one_session(subject.port)
            counts[i] += 1

    t0 = time.perf_counter()
    ts = [threading.Thread(target=work, args=(i,)) for i in range(workers)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    elapsed = time.perf_counter() - t0
    total = sum(counts)
    return total / elapsed, (cpu_seconds(subject.pid) - cpu0) * 1000 / max(total, 1)


def upstream_stats(upstream_port):
    s = socket.create_connection(("127.0.0.1", upstream_port), timeout=30)
    recv_exact(s, 40)
    s.sendall(b"STATS\r\n")
    data = b""
    while not data.endswith(b"\n"):
        data += s.recv(1 << 20)
    s.sendall(b"QUIT\r\n")
    s.close()
    return json.loads(data)


def idle(subject, upstream_port, count):
    upstream_stats(upstream_port)  # forget earlier sessions
    time.sleep(0.5)
    pss0, threads0 = pss_kib(subject.pid), threads(subject.pid)
    clients = []
    for k in range(count):
        s = greet(subject.port)
        s.sendall(b"ID %d\r\n" % k)
        clients.append(s)
    time.sleep(1.0)
    pss1, threads1 = pss_kib(subject.pid), threads(subject.pid)
    closed = {}
    for k, s in enumerate(clients):
        closed[str(k)] = time.monotonic()
        s.close()
    stats = {}
    end = time.monotonic() + 20
    while time.monotonic() < end:
        stats.update(upstream_stats(upstream_port))
        if len(stats) >= count:
            break
        time.sleep(0.1)
    lags = [stats[k] - closed[k] for k in closed if k in stats]
    return {
        "pss_per_conn_kib": (pss1 - pss0) / count,
        "threads": threads1,
        "threads_before": threads0,
        "upstream_closed": len(lags),
        "max_close_lag_ms": max(lags) * 1000 if lags else float("nan"),
        "p50_close_lag_ms": statistics.median(lags) * 1000 if lags else float("nan"),
    }


def run_round(subjects, upstream_port, opts):
    """One round: each measure runs on every subject back to back, so that a slow moment of
    the machine falls on all of them alike."""
    results = {s.name: {} for s in subjects}
    gib = opts.bytes / GIB
    for s in subjects:
        one_session(s.port)  # warm up
    for s in subjects if "throughput" in opts.measures else ():
        t = throughput(s, opts.bytes)
        r = results[s.name]
        r["up_MiBps"] = opts.bytes / MIB / t["up"][0]
        r["down_MiBps"] = opts.bytes / MIB / t["down"][0]
        r["cpu_s_per_GiB"] = (t["up"][1] + t["down"][1]) / (2 * gib)
    for s in subjects if "rtt" in opts.measures else ():
        r = results[s.name]
        r["rtt1_p50_us"], r["rtt1_p99_us"] = (x * 1e6 for x in round_trips(s, b"RTT1", 2000, 5))
    for s in subjects if "rtt" in opts.measures else ():
        r = results[s.name]
        r["rtt2_p50_us"], r["rtt2_p99_us"] = (x * 1e6 for x in round_trips(s, b"RTT2", 1000, 5))
    for s in subjects if "cps" in opts.measures else ():
        r = results[s.name]
        r["cps_seq"], r["cpu_ms_per_conn_seq"] = connections_per_second(s, 1, opts.cps_seconds)
    for s in subjects if "cps" in opts.measures else ():
        r = results[s.name]
        r["cps_8"], r["cpu_ms_per_conn_8"] = connections_per_second(s, 8, opts.cps_seconds)
    for s in subjects if "idle" in opts.measures else ():
        results[s.name].update(idle(s, upstream_port, opts.idle))
    return results


# Later rounds reuse memory and thread stacks that the first round's idle relays left behind
# in the process, which would hide the cost of a connection.
FIRST_ROUND_ONLY = ("pss_per_conn_kib", "threads", "upstream_closed")


def best_of(rounds):
    """Per subject and measure, the best value of the rounds (the least disturbed one)."""
    better = {key: b for key, _, b in ROWS}
    out = {}
    for name in rounds[0]:
        out[name] = {}
        for key in rounds[0][name]:
            values = [r[name][key] for r in rounds]
            if key in FIRST_ROUND_ONLY:
                out[name][key] = values[0]
                continue
            pick = max if better.get(key) == "higher" else min
            out[name][key] = pick(values)
    return out


ROWS = [
    ("up_MiBps", "throughput client→upstream (MiB/s)", "higher"),
    ("down_MiBps", "throughput upstream→client (MiB/s)", "higher"),
    ("cpu_s_per_GiB", "relay CPU seconds per GiB", "lower"),
    ("rtt1_p50_us", "round trip 60 B / 40 B, p50 (µs)", "lower"),
    ("rtt1_p99_us", "round trip 60 B / 40 B, p99 (µs)", "lower"),
    ("rtt2_p50_us", "round trip, reply in 2 parts 1 ms apart, p50 (µs)", "lower"),
    ("rtt2_p99_us", "round trip, reply in 2 parts 1 ms apart, p99 (µs)", "lower"),
    ("cps_seq", "connections/s, sequential", "higher"),
    ("cps_8", "connections/s, 8 workers", "higher"),
    ("cpu_ms_per_conn_seq", "relay CPU ms per connection, sequential", "lower"),
    ("cpu_ms_per_conn_8", "relay CPU ms per connection, 8 workers", "lower"),
    ("pss_per_conn_kib", "idle relays: PSS per connection (KiB)", "lower"),
    ("threads", "idle relays: threads (or processes)", "lower"),
    ("upstream_closed", "idle relays: upstream sides closed", "higher"),
    ("p50_close_lag_ms", "upstream close after its client, p50 (ms)", "lower"),
    ("max_close_lag_ms", "upstream close after its client, max (ms)", "lower"),
]


def table(results, names):
    out = ["| measure | " + " | ".join(names) + " | courlane / haproxy |",
           "|---|" + "---|" * (len(names) + 1)]
    for key, label, better in ROWS:
        if key not in results[names[0]]:
            continue
        cells = []
        for n in names:
            v = results[n][key]
            cells.append("%.0f" % v if abs(v) >= 100 else "%.3g" % v)
        ratio = ""
        if "haproxy" in results and "courlane" in results and results["haproxy"][key]:
            ratio = "%.2f (%s is better)" % (results["courlane"][key] / results["haproxy"][key],
                                             better)
        out.append("| %s | %s | %s |" % (label, " | ".join(cells), ratio))
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--harness", default=os.path.join(HERE, "..", "build-r", "tests", "relay",
                                                       "relay_harness"))
    ap.add_argument("--bytes", type=int, default=GIB, help="bytes per throughput direction")
    ap.add_argument("--cps-seconds", type=float, default=3.0)
    ap.add_argument("--idle", type=int, default=1000, help="idle connections")
    ap.add_argument("--only", default="courlane,socat,haproxy")
    ap.add_argument("--measures", default="throughput,rtt,cps,idle",
                    help="which measures to run (comma-separated)")
    ap.add_argument("--rounds", type=int, default=2, help="rounds; the best of them is shown")
    ap.add_argument("--program", help="measure this build of the program (fixed mode) in place "
                    "of the harness; the whole run then happens inside `unshare -m -n` (root)")
    ap.add_argument("--in-namespace", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    opts.measures = opts.measures.split(",")

    if opts.program and not opts.in_namespace:
        # The program rewrites /etc/hosts: run everything in namespaces of our own.
        outer = "%s %s" % (os.readlink("/proc/self/ns/mnt"), os.readlink("/proc/self/ns/net"))
        argv = ["unshare", "-m", "-n", sys.executable, os.path.abspath(__file__),
                *sys.argv[1:], "--in-namespace", outer]
        sys.exit(subprocess.call(argv))

    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    tmp = tempfile.mkdtemp(prefix="relay-bench-")
    if opts.in_namespace:
        enter_private_namespaces(tmp, opts.in_namespace)
    up = subprocess.Popen([sys.executable, os.path.join(HERE, "upstream.py")],
                          stdout=subprocess.PIPE)
    upstream_port = int(up.stdout.readline())
    names = opts.only.split(",")
    subjects = []
    rounds = []
    try:
        for name in names:
            if name == "courlane" and opts.program:
                subjects.append(Program(upstream_port, tmp, opts.program))
            elif name == "courlane":
                subjects.append(OurRelay(upstream_port, tmp, opts.harness))
            elif name == "socat":
                subjects.append(Socat(upstream_port, tmp))
            else:
                subjects.append(Haproxy(upstream_port, tmp))
        for i in range(opts.rounds):
            print("round %d ..." % (i + 1), file=sys.stderr, flush=True)
            # Every other round runs the subjects in reverse order, so that none always goes first.
            order = subjects if i % 2 == 0 else subjects[::-1]
            rounds.append(run_round(order, upstream_port, opts))
    finally:
        for subject in subjects:
            subject.stop()
        up.kill()
        up.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    results = best_of(rounds)
    print(table(results, names))
    print("\n" + json.dumps(rounds, indent=1), file=sys.stderr)


if __name__ == "__main__":
    main()
