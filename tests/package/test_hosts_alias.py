"""The hosts rule of packaging/hosts_alias.sh, which the package's maintainer
scripts and scripts/run apply to /etc/hosts (here: to temporary files)."""

import os
import subprocess

import pytest

RULE = os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "hosts_alias.sh")
LINE = b"127.0.0.1\tcourlane\n"


def run(function, path):
    return subprocess.run(["sh", "-c", '. "$0" && %s "$1"' % function, RULE, str(path)],
                          capture_output=True)


@pytest.mark.parametrize("content,state", [
    (b"", 1),
    (b"127.0.0.1\tlocalhost\n::1\tlocalhost\n", 1),
    (LINE, 0),
    (b"127.0.0.1 mailhost courlane # the relay\n", 0),
    (b"  127.0.0.1\tcourlane\r\n", 0),                            # leading blanks, CR LF
    (b"127.0.0.1\vmailhost\fcourlane\n", 0),                       # the other blanks
    (b"# courlane was here\n127.0.0.1 courlane\n", 0),            # a comment names nothing
    (b"127.0.0.1 courlane.lan courlanex Courlane\n", 1),          # only the exact word
    (b"127.0.0.1 localhost #courlane\n", 1),
    (b"192.0.2.7\tcourlane\n127.0.0.1\tcourlane\n", 2),           # the first naming line counts
    (b"127.0.0.10\tcourlane\n", 2),                               # the whole address, not a prefix
    (b"10.0.0.1 courlane\r\n127.0.0.1 courlane", 2),
])
def test_state(tmp_path, content, state):
    hosts = tmp_path / "hosts"
    hosts.write_bytes(content)
    assert run("hosts_alias_state", hosts).returncode == state


def test_state_of_a_missing_file_is_no_line(tmp_path):
    assert run("hosts_alias_state", tmp_path / "hosts").returncode == 1


@pytest.mark.parametrize("before,after", [
    (b"", LINE),
    (b"127.0.0.1\tlocalhost\n", b"127.0.0.1\tlocalhost\n" + LINE),
    (b"127.0.0.1\tlocalhost", b"127.0.0.1\tlocalhost\n" + LINE),     # no final line end
    (b"a\r\nb\r\n", b"a\r\nb\r\n" + LINE),
])
def test_append_then_remove_gives_the_file_back(tmp_path, before, after):
    hosts = tmp_path / "hosts"
    hosts.write_bytes(before)
    os.chmod(hosts, 0o640)
    assert run("hosts_alias_append", hosts).returncode == 0
    assert hosts.read_bytes() == after
    assert run("hosts_alias_state", hosts).returncode == 0
    assert run("hosts_alias_remove", hosts).returncode == 0
    # The line end added before the alias line stays; nothing else differs.
    assert hosts.read_bytes() == after[:-len(LINE)]
    assert os.stat(hosts).st_mode & 0o777 == 0o640
    assert os.listdir(tmp_path) == ["hosts"]


def test_remove_takes_only_the_first_exact_line(tmp_path):
    hosts = tmp_path / "hosts"
    content = (b"127.0.0.1 localhost courlane\n" + b"127.0.0.1\tcourlane  \n" +
               LINE + b"# keep\n" + LINE)
    hosts.write_bytes(content)
    assert run("hosts_alias_remove", hosts).returncode == 0
    assert hosts.read_bytes() == (b"127.0.0.1 localhost courlane\n" + b"127.0.0.1\tcourlane  \n" +
                                  b"# keep\n" + LINE)
