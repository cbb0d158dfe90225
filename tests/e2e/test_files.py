"""The files the program touches: the settings file, /etc/hosts and the instance lock,
each attacked the way a careless editor, another user or a hostile file would."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import Program, read_hosts, wait_port, write_hosts
from test_routing import MESSAGE, swaks, upstream, us_text  # noqa: F401
from xvfb import start_xvfb

NOBODY = 65534


def run_and_stop(program, host="127.0.0.1", port=25, **env):
    """Starts, waits for the relay, stops; gives the exit code, standard output and the
    lines of standard error other than the refusals of the probing connections."""
    program.start(**env)
    assert wait_port(host, port), program.stop()
    code, out, err = program.stop()
    return code, out, "".join(l + "\n" for l in err.splitlines()
                              if " courlane: refused client " not in l)


def test_lf_settings_file_is_honoured_and_the_hosts_line_right(program):
    with open(program.cfg, "wb") as f:
        f.write(b"Server.Listen.Addr=127.0.0.5\nServer.Listen.Port=2526\nCourlane.Language=FR\n")
    code, out, err = run_and_stop(program, host="127.0.0.5", port=2526)
    assert (code, err) == (0, "")
    assert read_hosts() == b"127.0.0.1\tlocalhost\r\n127.0.0.5\tcourlane\r\n"
    values, raw = program.read_cfg()
    assert values["Server.Listen.Addr"] == "127.0.0.5"
    assert values["Courlane.Language"] == "FR"
    assert b"\n" not in raw.replace(b"\r\n", b"")  # written back with CR LF


@pytest.mark.parametrize("address", [
    b"localhost",
    b"::1",
    b"mail relay",
    b"127.0.0.1\x0b6.6.6.6 bank.example",  # a control byte inside
    b"127.0.0.01",                          # a leading zero reads as octal elsewhere
])
def test_a_listen_address_that_is_not_dotted_ipv4_is_refused(program, address):
    hosts = b"127.0.0.1\tlocalhost\n10.0.0.5 nas\n"
    write_hosts(hosts.decode())
    with open(program.cfg, "wb") as f:
        f.write(b"Server.Listen.Addr=" + address + b"\r\n")
    program.start()
    time.sleep(1.5)
    assert program.proc.poll() is None  # runs on, without a relay
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", 25), timeout=1)
    code, _, err = program.stop()
    assert code == 0
    assert "is not a valid IPv4 address" in err, err
    assert read_hosts() == hosts  # not a byte changed
    assert program.read_cfg()[0]["Server.Listen.Addr"].encode() == address


def test_an_lf_in_the_listen_line_injects_no_hosts_entry(program):
    with open(program.cfg, "wb") as f:
        f.write(b"Server.Listen.Addr=127.0.0.1\n6.6.6.6 bank.example\r\n")
    code, _, _ = run_and_stop(program)
    assert code == 0
    assert read_hosts() == b"127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n"


@pytest.mark.parametrize("before,after", [
    # A NAS under courlane.lan, a machine named courlane-pc and a comment all stay.
    (b"127.0.0.1\tlocalhost\n# courlane: the mail relay\n10.0.0.5 nas.courlane.lan courlane-nas\n"
     b"192.168.1.20 courlane-pc\n",
     b"127.0.0.1\tlocalhost\r\n# courlane: the mail relay\r\n10.0.0.5 nas.courlane.lan courlane-nas\r\n"
     b"192.168.1.20 courlane-pc\r\n127.0.0.1\tcourlane\r\n"),
    # An alias line for 127.0.0.10 is not right for 127.0.0.1.
    (b"127.0.0.1\tlocalhost\n127.0.0.10\tcourlane\n::1 ip6-localhost\n",
     b"127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n::1 ip6-localhost\r\n"),
    # Right already: not written at all.
    (b"127.0.0.1\tlocalhost courlane # both\n", b"127.0.0.1\tlocalhost courlane # both\n"),
    # An editor's byte-order mark is no part of the first line, and stays.
    (b"\xef\xbb\xbf127.0.0.1\tcourlane\r\n", b"\xef\xbb\xbf127.0.0.1\tcourlane\r\n"),
    (b"\xef\xbb\xbf10.1.2.3\tcourlane\n", b"\xef\xbb\xbf127.0.0.1\tcourlane\r\n"),
    # A UTF-16 file gets the line in UTF-16.
    (b"\xff\xfe" + "127.0.0.1\tlocalhost caf\u00e9\r\n".encode("utf-16-le"),
     b"\xff\xfe" + "127.0.0.1\tlocalhost caf\u00e9\r\n127.0.0.1\tcourlane\r\n".encode("utf-16-le")),
])
def test_only_the_alias_line_changes(program, before, after):
    with open("/etc/hosts", "wb") as f:
        f.write(before)
    code, _, err = run_and_stop(program)
    assert (code, err) == (0, "")
    assert read_hosts() == after


@pytest.fixture
def user_program():
    """The program in a folder of user nobody's, run as nobody, on port 2525."""
    root = tempfile.mkdtemp(prefix="courlane-user-")
    os.chmod(root, 0o755)
    p = Program(root)
    for folder, dirs, files in os.walk(root):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, NOBODY, NOBODY)
    p.prefix = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
    write_hosts("127.0.0.1\tlocalhost\n")
    yield p
    p.kill()
    os.chmod("/etc/hosts", 0o644)
    shutil.rmtree(root)


def write_user_cfg(program, data, mode=0o644):
    with open(program.cfg, "wb") as f:
        f.write(data)
    os.chown(program.cfg, NOBODY, NOBODY)
    os.chmod(program.cfg, mode)


def test_a_user_who_may_write_the_hosts_file_but_not_its_folder_gets_the_alias(user_program):
    os.chmod("/etc/hosts", 0o666)  # /etc itself stays root's
    write_user_cfg(user_program, b"Server.Listen.Port=2525\r\n")
    code, _, err = run_and_stop(user_program, port=2525)
    assert (code, err) == (0, "")
    assert read_hosts() == b"127.0.0.1\tlocalhost\r\n127.0.0.1\tcourlane\r\n"
    assert os.stat("/etc/hosts").st_mode & 0o777 == 0o666


def exit_save_failures(err):
    return [l for l in err.splitlines() if l.startswith("courlane: settings not saved at exit: ")]


def test_a_read_only_settings_file_stays_byte_for_byte(user_program):
    os.chmod("/etc/hosts", 0o666)
    data = b"Server.Listen.Port=2525\nCustom=mine\n"
    write_user_cfg(user_program, data, 0o444)
    code, _, err = run_and_stop(user_program, port=2525)
    assert code == 0
    assert exit_save_failures(err) == [
        "courlane: settings not saved at exit: Cannot write %s: Permission denied"
        % user_program.cfg], err
    with open(user_program.cfg, "rb") as f:
        assert f.read() == data
    assert os.stat(user_program.cfg).st_mode & 0o777 == 0o444
    assert sorted(os.listdir(user_program.folder)) == ["courlane", "courlane.cfg"]


@pytest.mark.parametrize("depth", [20000, 100000])
def test_deep_keys_neither_crash_nor_lose_the_file(program, depth):
    data = (b"Server.Listen.Port=2527\r\n" + b".".join([b"k"] * depth) + b"=deep\r\n"
            b"Custom=kept\r\n")
    with open(program.cfg, "wb") as f:
        f.write(data)
    code, _, err = run_and_stop(program, port=2527)
    assert code == 0
    # Said once, at start, with the reason; no save is tried, at exit neither.
    assert err.count(us_text("LoadPartial1")) == 1, err
    assert "Cannot read %s: 1 key(s) nested deeper than 64 names left out" % program.cfg in err
    assert exit_save_failures(err) == []
    with open(program.cfg, "rb") as f:
        assert f.read() == data  # a file read in part is never written over
    assert sorted(os.listdir(program.folder)) == ["courlane", "courlane.cfg"]


ALIAS_HOSTS = "127.0.0.1\tlocalhost\n127.0.0.1\tcourlane\n"  # right already: nobody need write it


def test_another_users_link_in_a_shared_settings_folder_is_not_followed(user_program):
    # The administrator's Path is a folder of a group that A (nobody) and B share; B put
    # a link to A's ~/.bashrc where the settings file goes.
    p = user_program
    shared = os.path.join(p.root, "shared")
    os.mkdir(shared)
    os.chown(shared, 0, 4000)
    os.chmod(shared, 0o2775)
    p.set_install_path(shared)
    bashrc = os.path.join(p.root, "home", ".bashrc")
    with open(bashrc, "wb") as f:
        f.write(b"alias ll='ls -l'\n")
    os.chown(bashrc, NOBODY, NOBODY)
    os.symlink(bashrc, p.cfg)
    os.lchown(p.cfg, 4321, 4000)
    p.prefix[-1] = "--groups=4000"
    write_hosts(ALIAS_HOSTS)
    p.start()
    time.sleep(1.5)  # start-up is over: port 25 is refused to nobody, and it runs on
    code, _, err = p.stop()
    assert code == 0
    with open(bashrc, "rb") as f:
        assert f.read() == b"alias ll='ls -l'\n"
    assert os.path.islink(p.cfg)
    assert exit_save_failures(err) == [
        "courlane: settings not saved at exit: Cannot write %s: it is a link or a file of "
        "another user, in a folder that others may write" % p.cfg], err


@pytest.fixture
def full_folder(user_program):
    """A folder of root's on a small tmpfs, for nobody's settings file, which the user can
    only write in place; fill() takes the rest of the room, free() gives it back."""
    folder = os.path.join(user_program.root, "full")
    os.mkdir(folder)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", folder],
                   check=True)
    user_program.set_install_path(folder)
    filler = os.path.join(folder, "filler")

    class Room:
        @staticmethod
        def fill():
            fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
            try:
                while True:
                    os.write(fd, b"x" * 4096)
            except OSError:
                pass
            os.close(fd)

        @staticmethod
        def free():
            os.unlink(filler)

    yield Room
    subprocess.run(["umount", "-l", folder], check=True)


# Fixed mode, in one page of the file system; the defaults of a start make it longer.
FIXED_CFG = (b"Server.DirectTunnellingMode=FALSE\r\nServer.ModeTunnelling=TRUE\r\n"
             b"Server.TX.Addr=127.0.0.%d\r\nServer.TX.Port=25\r\nServer.Listen.Port=2525\r\n"
             b"Note=" + b"n" * 3930 +
             b"\r\n")


def test_a_full_disk_leaves_a_settings_file_written_in_place_byte_for_byte(
        user_program, full_folder, upstream):  # noqa: F811
    p = user_program
    data = FIXED_CFG % 2
    assert len(data) < 4096
    write_user_cfg(p, data)
    full_folder.fill()
    write_hosts(ALIAS_HOSTS)
    for starts in (1, 2):  # the next start still routes in fixed mode
        p.start()
        assert wait_port("127.0.0.1", 2525), p.stop()
        assert swaks(2525).returncode == 0
        assert upstream.messages == [MESSAGE] * starts
        code, _, err = p.stop()
        assert code == 0
        with open(p.cfg, "rb") as f:
            assert f.read() == data
        assert exit_save_failures(err) == [
            "courlane: settings not saved at exit: Cannot write %s: No space left on device"
            % p.cfg], err


def test_ok_on_a_full_disk_shows_the_failure_and_keeps_the_change(
        user_program, full_folder, upstream):  # noqa: F811
    p = user_program
    p.use_window_host()
    write_user_cfg(p, FIXED_CFG % 9)  # nothing listens on 127.0.0.9
    full_folder.fill()
    write_hosts(ALIAS_HOSTS)
    p.start()
    assert wait_port("127.0.0.1", 2525), p.stop()
    assert p.command("type", "ServerIP", "127.0.0.2") == "done"
    assert p.command("ok") == "done"
    assert p.command("cancel") == "done"  # keeps what OK took and could not save
    assert p.command("type", "ServerIP", "127.0.0.9") == "done"
    assert p.command("cancel") == "done"  # drops what OK never took
    assert swaks(2525).returncode == 0  # the change holds
    assert upstream.messages == [MESSAGE]
    full_folder.free()
    code, _, err = p.stop()
    assert code == 0
    assert "%s\r\nCannot write %s: No space left on device" % (us_text("SaveError1"), p.cfg) in err
    assert exit_save_failures(err) == []
    assert p.read_cfg()[0]["Server.TX.Addr"] == "127.0.0.2"  # saved at the next occasion


def test_ok_refuses_a_listen_address_the_hosts_alias_cannot_follow(user_program):
    p = user_program
    p.use_window_host()
    write_hosts(ALIAS_HOSTS)  # root's, and nobody may not write it
    write_user_cfg(p, b"Server.Listen.Port=2525\r\n")
    p.start()
    assert wait_port("127.0.0.1", 2525), p.stop()
    assert p.command("type", "ListenIP", "127.0.0.9") == "done"
    assert p.command("ok") == "done"
    assert p.read_cfg()[0]["Server.Listen.Addr"] == "127.0.0.1"  # nothing stored, nor saved
    os.chmod("/etc/hosts", 0o666)
    assert p.command("ok") == "done"  # the alias can follow now: taken, and in effect at once
    assert wait_port("127.0.0.9", 2525), p.stop()
    assert read_hosts().splitlines() == [b"127.0.0.1\tlocalhost", b"127.0.0.9\tcourlane"]
    code, _, err = p.stop()
    assert code == 0
    refusal = "%s\r\n127.0.0.9\tcourlane" % us_text("HostError2").replace("%s", "/etc/hosts")
    assert err.count(refusal) == 1, err
    assert us_text("LabelInfoParamReboot") not in err  # no restart to wait for
    values, _ = p.read_cfg()
    assert values["Server.Listen.Addr"] == "127.0.0.9"
    assert [k for k in values if k.startswith("RAS.Provider.")] == []  # the blank grid row


def test_a_stale_temporary_file_of_a_killed_save_goes(program):
    stale = os.path.join(program.folder, ".courlane.cfg.tmp-k1ll3dsv")
    with open(stale, "wb") as f:
        f.write(b"x" * 100000)
    code, _, _ = run_and_stop(program)
    assert code == 0
    assert sorted(os.listdir(program.folder)) == ["courlane", "courlane.cfg"]


def hold_lock_as(uid, path):
    """A process of user uid that creates path and holds an exclusive flock on it."""
    script = ("import fcntl, os, sys, time\n"
              "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)\n"
              "fcntl.flock(fd, fcntl.LOCK_EX)\n"
              "print('held', flush=True)\n"
              "time.sleep(600)\n")
    proc = subprocess.Popen(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
                             "/usr/bin/python3", "-c", script, path],
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline() == "held\n"
    return proc


def test_another_user_holding_a_lock_file_in_tmp_stops_nothing(program):
    env = dict(program.env)
    del env["XDG_RUNTIME_DIR"]
    program.env = env
    holders = [hold_lock_as(NOBODY, "/tmp/VdCourlane-%d.lock" % os.getuid())]
    try:
        program.start()
        assert wait_port("127.0.0.1", 25), program.stop()
        lock_dir = os.path.join(program.root, "home", ".cache", "courlane")
        st = os.stat(lock_dir)
        assert (st.st_uid, st.st_mode & 0o777) == (os.getuid(), 0o700)
        # One instance still: a second start ends at once.
        second = subprocess.run([program.exe], env=env, capture_output=True, timeout=10)
        assert second.returncode == 0 and program.proc.poll() is None
        assert program.stop()[0] == 0
    finally:
        for h in holders:
            h.kill()
            h.wait()
        os.unlink("/tmp/VdCourlane-%d.lock" % os.getuid())


@pytest.fixture
def display():
    """A private X server; gives its DISPLAY value."""
    try:
        xvfb, display = start_xvfb()
    except RuntimeError as e:
        pytest.fail(str(e))
    yield display
    xvfb.terminate()
    xvfb.wait()


@pytest.mark.parametrize("box", ["bind error", "hosts error"])
def test_sigterm_ends_the_program_while_a_start_up_box_is_open(program, display, box):
    blocker = None
    if box == "bind error":
        blocker = socket.socket()
        # Earlier tests' connections may still wait out their end on the port.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", 25))
        blocker.listen()
    else:
        subprocess.run(["mount", "-o", "remount,bind,ro", "/etc/hosts"], check=True)
    try:
        program.start(DISPLAY=display)
        time.sleep(3)  # start-up has reached its box by now
        assert program.proc.poll() is None
        if os.path.exists(program.cfg):
            os.remove(program.cfg)
        program.proc.send_signal(signal.SIGTERM)
        assert program.proc.wait(timeout=15) == 0
        assert os.path.exists(program.cfg)  # saved on the way out
    finally:
        if blocker:
            blocker.close()
        else:
            subprocess.run(["mount", "-o", "remount,bind,rw", "/etc/hosts"], check=True)


def test_a_settings_folder_missing_at_start_is_never_written_over(program):
    # The installation's folder is on a share that is not there at logon; it comes back
    # with the real file before Quit.
    share = os.path.join(program.root, "share")
    program.set_install_path(share)
    program.start()
    time.sleep(1.5)  # start-up is over: its saves were tried
    assert program.proc.poll() is None
    assert not os.path.exists(share)
    os.mkdir(share)
    data = FIXED_CFG % 2
    with open(program.cfg, "wb") as f:
        f.write(data)
    code, _, err = program.stop()
    assert code == 0
    with open(program.cfg, "rb") as f:
        assert f.read() == data
    assert os.listdir(share) == ["courlane.cfg"]
    # Said once, with the file and the reason.
    assert err.count(us_text("LoadPartial1")) == 1, err
    assert "Cannot open %s: No such file or directory (the folder %s/ cannot be found)" % (
        program.cfg, share) in err
    assert exit_save_failures(err) == []
    # The next start reads it as usual: fixed mode, port 2525.
    code, _, err = run_and_stop(program, port=2525)
    assert (code, err) == (0, "")
    assert program.read_cfg()[0]["Server.TX.Addr"] == "127.0.0.2"


def test_ok_while_the_settings_file_is_unread_says_it_cannot_save(program):
    p = program
    p.use_window_host()
    share = os.path.join(p.root, "share")
    p.set_install_path(share)
    p.start()
    assert wait_port("127.0.0.1", 25), p.stop()  # on the defaults
    os.mkdir(share)
    with open(p.cfg, "wb") as f:
        f.write(FIXED_CFG % 2)
    assert p.command("type", "ServerIP", "127.0.0.3") == "done"
    assert p.command("ok") == "done"
    code, _, err = p.stop()
    assert code == 0
    unread = "%s\r\nCannot open %s: No such file or directory (the folder %s/ cannot be found)" % (
        us_text("SaveUnread1"), p.cfg, share)
    assert err.count(unread) == 1, err
    assert us_text("SaveError1") not in err
    with open(p.cfg, "rb") as f:
        assert f.read() == FIXED_CFG % 2


def encoded(text, encoding):
    """text as an editor saves it: "utf-8-sig" with its mark, "utf-16-le" or "-be" too."""
    mark = {"utf-8-sig": b"", "utf-16-le": b"\xff\xfe", "utf-16-be": b"\xfe\xff"}[encoding]
    return mark + text.encode(encoding)


@pytest.mark.parametrize("encoding", ["utf-8-sig", "utf-16-le", "utf-16-be"])
def test_a_settings_file_an_editor_saved_keeps_fixed_mode_and_its_encoding(
        program, upstream, encoding):  # noqa: F811
    text = ("Server.DirectTunnellingMode=FALSE\r\nServer.ModeTunnelling=TRUE\r\n"
            "Server.TX.Addr=127.0.0.2\r\nServer.TX.Port=25\r\nServer.Listen.Port=2525\r\n"
            "Note=caf\u00e9 \U0001F600\r\n")
    with open(program.cfg, "wb") as f:
        f.write(encoded(text, encoding))
    program.start()
    assert wait_port("127.0.0.1", 2525), program.stop()
    assert swaks(2525).returncode == 0  # fixed mode, not automatic
    assert upstream.messages == [MESSAGE]
    code, _, err = program.stop()
    assert code == 0, err
    with open(program.cfg, "rb") as f:
        raw = f.read()
    assert raw.startswith(encoded("Courlane=", encoding)), raw[:20]
    saved = raw[len(encoded("", encoding)):].decode(encoding.replace("-sig", ""))
    keys = {l.partition("=")[0] for l in saved.split("\r\n") if l}
    known = {"Courlane", "Courlane.Language", "Courlane.Window", "Courlane.Window.Height",
             "Courlane.Window.Width", "Note", "Server", "Server.DirectTunnellingMode",
             "Server.Listen", "Server.Listen.Addr", "Server.Listen.Port", "Server.ModeTunnelling",
             "Server.TX", "Server.TX.Addr", "Server.TX.Port"}
    assert "Server.TX.Addr" in keys and keys <= known, saved  # no key made of the mark
    assert "Note=caf\u00e9 \U0001F600\r\n" in saved
    assert "Server.DirectTunnellingMode=FALSE\r\n" in saved
