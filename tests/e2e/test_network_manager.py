"""Per-network mode against a NetworkManager that stalls or changes under the program."""

import signal
import socket
import threading
import time

from test_hostile import wait_listening
from test_routing import (MESSAGE, network_manager, refusal, start, swaks,  # noqa: F401
                          upstream, us_text)

# The longest one list of active connections may wait for NetworkManager, in seconds.
DBUS_TIMEOUT = 2.0


def start_in_network_mode(program, network_manager, vanished=False):
    """Starts the program routing by the connection Home ISP, which is up; with vanished, a
    connection whose object is gone is listed before it. Gives the private bus."""
    bus, nm = network_manager
    nm.set_primary(nm.activate(nm.add_profile("Home ISP"), "home"))
    if vanished:
        nm.list_vanished()
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE",
                       "RAS.Provider.Home ISP.SMTP=127.0.0.2"])
    program.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
    start(program)
    return bus


def is_refusal(data, key):
    return us_text(key).encode() in data and data.endswith(b"\r\n")


def test_a_connection_gone_since_the_list_was_read_is_skipped(program, upstream,
                                                              network_manager):
    start_in_network_mode(program, network_manager, vanished=True)
    result = swaks()
    assert result.returncode == 0, result.stdout.decode(errors="replace")
    assert upstream.messages == [MESSAGE]
    assert program.stop()[0] == 0


def test_a_stopped_network_manager_answers_a_burst_within_one_wait(program, network_manager):
    bus = start_in_network_mode(program, network_manager)
    bus.nm.send_signal(signal.SIGSTOP)
    answers = [None] * 10

    def client(i):
        began = time.monotonic()
        try:
            data = refusal(timeout=60)  # a guard against a hang only
        except OSError as e:
            data = repr(e).encode()
        answers[i] = (data, time.monotonic() - began)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for data, took in answers:
        assert is_refusal(data, "ERREUR501"), data
        assert took < 5, answers  # one wait for NetworkManager in all, not one per client
    bus.nm.send_signal(signal.SIGCONT)
    assert program.stop()[0] == 0


def test_quitting_does_not_wait_for_a_stopped_network_manager(program, network_manager):
    bus = start_in_network_mode(program, network_manager)
    bus.nm.send_signal(signal.SIGSTOP)
    client = socket.create_connection(("127.0.0.1", 25), timeout=30)
    arrived = time.monotonic()
    time.sleep(0.3)  # its choice now waits for NetworkManager
    code, _, _ = program.stop(timeout=30)  # SIGTERM; the timeout only guards against a hang
    ended = time.monotonic()
    client.close()
    assert code == 0
    # Waited out, the list would have held the end until DBUS_TIMEOUT after the client came.
    assert ended - arrived < DBUS_TIMEOUT, ended - arrived


def test_a_slow_phone_book_holds_neither_the_start_nor_the_options_window(program,
                                                                          network_manager):
    """Ten profiles, each read answered in 1.5 s: one wait in all at start-up, none for the
    window, whose grid gets a connection made since the start once the list comes."""
    bus, nm = network_manager
    for i in range(10):
        nm.add_profile("Line %d" % i)
    nm.slow_profiles(1.5)
    program.use_window_host()
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE"])
    program.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
    began = time.monotonic()
    program.start()
    assert wait_listening(25, timeout=20), program.stop()
    listening = time.monotonic() - began
    assert listening < 10 * 1.5, listening  # not one wait per profile

    nm.add_profile("Late line")
    nm.slow_profiles(1.5)
    began = time.monotonic()
    assert program.command("show") == "done"
    shown = time.monotonic() - began
    assert program.command("server", "Line 3", "typed.example") == "done"  # typed meanwhile
    assert program.command("server", "Late line", "late.example") == "missing"
    assert shown < 1.5, shown  # the window did not wait for a profile
    assert program.server_once_listed("Late line", "late.example")
    assert program.command("ok") == "done"
    values = program.read_cfg()[0]
    assert values["RAS.Provider.Line 3.SMTP"] == "typed.example"
    assert values["RAS.Provider.Late line.SMTP"] == "late.example"
    print("listening after %.2f s, the window shown in %.2f s" % (listening, shown))
    assert program.stop()[0] == 0
