"""Automatic mode of courlane.exe under wine, after a datagram to every UDP port it holds:
the MX query is still sent, and its answer used (automatic_mode_ns.py runs it all inside
namespaces of its own)."""

import os

import pytest

from conftest import HERE, program_path
from mail_session import MESSAGE
from wine_namespace import run_in_namespaces


def test_a_datagram_to_every_udp_port_leaves_automatic_mode_working(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root for private namespaces")
    result = run_in_namespaces(os.path.join(HERE, "automatic_mode_ns.py"), program_path(),
                               str(tmp_path))
    assert result["listening"], result["output"]
    assert result["udp_ports_hit"], result  # the wake-up channel at least
    assert result["sent"] is True, result
    assert result["mx_queries_after_strays"] == ["isp.test."], result
    assert [m.encode("latin-1") for m in result["messages"]] == [MESSAGE], result
