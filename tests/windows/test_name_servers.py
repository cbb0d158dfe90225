"""Automatic mode of courlane.exe under wine behind a network that lets no query out to the
built-in public name server: the machine's own name server is asked, and when that one never
answers, the end of the Windows session does not wait for it (name_servers_ns.py runs each
case inside namespaces of its own)."""

import os

import pytest

from conftest import HERE, program_path
from mail_session import MESSAGE
from test_program import DRIVER
from wine_namespace import run_in_namespaces


def run_scenario(tmp_path, scenario):
    if os.geteuid() != 0:
        pytest.skip("needs root for private namespaces")
    result = run_in_namespaces(os.path.join(HERE, "name_servers_ns.py"), program_path(), DRIVER,
                               str(tmp_path), scenario)
    assert result["listening"], result["output"]
    return result


def test_the_adapters_name_server_finds_the_exchanger(tmp_path):
    result = run_scenario(tmp_path, "answering")
    assert result["sent"] is True, result
    assert [m.encode("latin-1") for m in result["messages"]] == [MESSAGE], result
    asked = [q for q in result["queries"] if q[1] in ("PTR", "MX")]
    assert ["7.100.51.198.in-addr.arpa.", "PTR"] in asked, result
    assert ["isp.test.", "MX"] in asked, result


def test_the_end_of_the_session_during_a_lookup_that_never_ends_saves_at_once(tmp_path):
    result = run_scenario(tmp_path, "silent")
    assert result["asked_before_the_end"], result
    assert result["endsession_exit"] == 0, result
    # The query's own deadline is 4 s: the program did not wait for it.
    assert result["endsession_ms"] < 1000, result
    assert result["settings_saved"], result
