"""Automatic mode of courlane.exe under wine, after a datagram to every UDP port it holds:
the MX query is still sent, and its answer used (automatic_mode_ns.py runs it all inside
namespaces of its own)."""

import json
import os
import subprocess
import sys

import pytest

from conftest import HERE, program_path
from mail_session import MESSAGE


def test_a_datagram_to_every_udp_port_leaves_automatic_mode_working(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root for private namespaces")
    done = subprocess.run(
        ["unshare", "--mount", "--net", "--uts", "--fork", "/usr/bin/python3",
         os.path.join(HERE, "automatic_mode_ns.py"), program_path(), str(tmp_path)],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    result = json.loads(done.stdout.decode().strip().splitlines()[-1])
    assert result["listening"], result["output"]
    assert result["udp_ports_hit"], result  # the wake-up channel at least
    assert result["sent"] is True, result
    assert result["mx_queries_after_strays"] == ["isp.test."], result
    assert [m.encode("latin-1") for m in result["messages"]] == [MESSAGE], result
