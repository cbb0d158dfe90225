"""Names of network connections, chosen by whoever is nearby, through the real program and
its window with the NetworkManager stand-in: a name is data, never a key of its own."""

import pytest

from conftest import wait_port
from test_routing import MESSAGE, network_manager, swaks, upstream  # noqa: F401

# The branch of a plain name, as the program has always written it.
HOME_LINES = [b"RAS.Provider.Home=01/02/26 10:00:00", b"RAS.Provider.Home.Port=25",
              b"RAS.Provider.Home.SMTP=127.0.0.2", b"RAS.Provider.Home.StatMail=0",
              b"RAS.Provider.Home.StatTOL=0"]
BRANCH = ["", ".Port", ".SMTP", ".StatMail", ".StatTOL"]


def provider_keys(raw):
    return {l.partition(b"=")[0].decode() for l in raw.split(b"\r\n")
            if l.startswith(b"RAS.Provider.")}


@pytest.mark.parametrize("hostile,segment", [
    ("Home.SMTP=127.0.0.3 x", "Home%2ESMTP%3D127%2E0%2E0%2E3 x"),
    ("Z\rRAS.Provider.Home.SMTP=evil\rQ", "Z%0DRAS%2EProvider%2EHome%2ESMTP%3Devil%0DQ"),
])
def test_a_name_shaped_like_a_key_leaves_another_connections_mail_alone(
        program, upstream, network_manager, hostile, segment):  # noqa: F811
    bus, nm = network_manager
    nm.set_primary(nm.activate(nm.add_profile("Home"), "home"))
    nm.add_profile(hostile)  # never up
    program.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
    with open(program.cfg, "wb") as f:
        f.write(b"".join(l + b"\r\n" for l in [b"Server.DirectTunnellingMode=FALSE",
                                               b"Server.ModeTunnelling=FALSE"] + HOME_LINES))
    for starts in (1, 2):
        program.start()
        assert wait_port("127.0.0.1", 25), program.stop()
        assert swaks().returncode == 0
        assert upstream.messages == [MESSAGE] * starts
        assert program.stop()[0] == 0
    _, raw = program.read_cfg()
    lines = raw.split(b"\r\n")
    assert all(l in lines for l in HOME_LINES)  # the plain name's branch as it was
    assert provider_keys(raw) == {"RAS.Provider." + name + key
                                  for name in ("Home", segment) for key in BRANCH}


@pytest.mark.parametrize("name,segment", [
    ("Office 2.4GHz", "Office 2%2E4GHz"),
    ("." * 62, "%2E" * 62),
])
def test_a_dotted_name_gets_its_server_in_the_window_routes_and_saves_go_on(
        program, upstream, network_manager, name, segment):  # noqa: F811
    bus, nm = network_manager
    program.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
    program.write_cfg(["Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=FALSE"])
    program.use_window_host()
    program.start()
    assert wait_port("127.0.0.1", 25), program.stop()
    # The connection is made after the start: the next opening of the window lists it.
    nm.set_primary(nm.activate(nm.add_profile(name), "wifi"))
    assert program.command("server", name, "127.0.0.2") == "missing"
    assert program.command("show") == "done"
    assert program.server_once_listed(name, "127.0.0.2")
    assert program.command("ok") == "done"
    assert swaks().returncode == 0
    assert upstream.messages == [MESSAGE]
    code, _, err = program.stop()
    assert code == 0 and "not saved" not in err, err
    values, raw = program.read_cfg()
    assert values["RAS.Provider.%s.SMTP" % segment] == "127.0.0.2"
    assert provider_keys(raw) == {"RAS.Provider." + segment + key for key in BRANCH}

    # The next start reads the file whole: it routes, and its saves reach the file.
    with open(program.cfg, "ab") as f:
        f.write(b"Courlane.Language=xx\r\n")  # replaced by the default at the load
    program.start()
    assert wait_port("127.0.0.1", 25), program.stop()
    assert swaks().returncode == 0
    assert upstream.messages == [MESSAGE, MESSAGE]
    assert program.command("show") == "done"
    assert program.command("server", name, " 127.0.0.2 ") == "done"
    assert program.command("ok") == "done"
    code, _, err = program.stop()
    assert code == 0 and "not saved" not in err, err
    values, _ = program.read_cfg()
    assert values["Courlane.Language"] == "US"
    assert values["RAS.Provider.%s.SMTP" % segment] == " 127.0.0.2 "


@pytest.mark.parametrize("profiles,lines,rows", [
    # Two networks, "Home" and "Home ": each has its own row and server.
    (["Home", "Home "], [b"RAS.Provider.Home.SMTP=127.0.0.9", b"RAS.Provider.Home=seen",
                         b"RAS.Provider.Home%20.SMTP=127.0.0.2", b"RAS.Provider.Home%20=seen"],
     {"Home": "127.0.0.9", "Home%20": "127.0.0.2"}),
    # "Home " alone, whose server an earlier version stored under "Home": it follows.
    (["Home "], HOME_LINES, {"Home": "127.0.0.2", "Home%20": "127.0.0.2"}),
], ids=["two networks", "an older version's row"])
def test_blanks_at_the_end_of_a_name_make_a_network_of_its_own(
        program, upstream, network_manager, profiles, lines, rows):  # noqa: F811
    bus, nm = network_manager
    paths = [nm.add_profile(name) for name in profiles]
    nm.set_primary(nm.activate(paths[-1], "home"))  # "Home " is up
    program.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
    with open(program.cfg, "wb") as f:
        f.write(b"".join(l + b"\r\n" for l in [b"Server.DirectTunnellingMode=FALSE",
                                               b"Server.ModeTunnelling=FALSE"] + lines))
    program.start()
    assert wait_port("127.0.0.1", 25), program.stop()
    assert swaks().returncode == 0
    assert upstream.messages == [MESSAGE]
    assert program.stop()[0] == 0
    values, _ = program.read_cfg()
    assert {k[len("RAS.Provider."):-len(".SMTP")]: v for k, v in values.items()
            if k.endswith(".SMTP")} == rows
