"""The autostart entry as a desktop session reads it: GLib parses and launches it."""
import os
import stat
import subprocess
import time

import pytest

import gi  # the GLib bindings are README packages: missing, the tests fail

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROBE = os.environ.get("AUTOSTART_PROBE")


@pytest.fixture(autouse=True)
def probe_built():
    assert PROBE and os.access(PROBE, os.X_OK), "AUTOSTART_PROBE does not name the built probe"


# Folder names a program may really sit in, each with characters that need care.
FOLDERS = [
    "plain",
    "with space",
    "100% sure",
    'say "hi"',
    "it's",
    "back\\slash",
    "$HOME and `cmd`",
    "semi;colon & pipe|~(x)",
]


def write_entry(tmp_path, on, command):
    autostart = tmp_path / "autostart"
    out = subprocess.run([PROBE, "on" if on else "off", str(autostart), command],
                         capture_output=True, text=True, check=True)
    return autostart / "Courlane.desktop", out.stdout.strip()


def entry_value(entry, key):
    keyfile = GLib.KeyFile()
    keyfile.load_from_file(str(entry), GLib.KeyFileFlags.NONE)
    return keyfile.get_string("Desktop Entry", key)


def exec_argv(entry):
    """Exec as a launcher splits it: string escapes, then field codes, then quoting."""
    exec_value = entry_value(entry, "Exec")
    # %% is the only field code written; other codes would be a quoting fault.
    assert "%" not in exec_value.replace("%%", "")
    ok, argv = GLib.shell_parse_argv(exec_value.replace("%%", "%"))
    assert ok
    return argv


@pytest.mark.parametrize("folder", FOLDERS)
def test_exec_splits_into_the_program_path(tmp_path, folder):
    program = tmp_path / folder / "courlane"
    entry, state = write_entry(tmp_path, True, str(program))
    assert state == "on"
    assert exec_argv(entry) == [str(program)]
    assert entry_value(entry, "TryExec") == str(program)


# GLib checks that the program exists before it expands field codes, so it refuses any
# entry whose path holds "%%"; the folders with "%" are covered by the test above.
@pytest.mark.parametrize("folder", [f for f in FOLDERS if "%" not in f])
def test_glib_launches_the_program_named_by_exec(tmp_path, folder, monkeypatch):
    program_dir = tmp_path / folder
    program_dir.mkdir()
    program = program_dir / "courlane"
    marker = tmp_path / "ran"
    program.write_text('#!/bin/sh\nprintf "%s" "$0" > "$COURLANE_MARKER"\n')
    program.chmod(program.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setenv("COURLANE_MARKER", str(marker))

    entry, state = write_entry(tmp_path, True, str(program))
    assert state == "on"
    info = Gio.DesktopAppInfo.new_from_filename(str(entry))
    assert info is not None, entry.read_text()
    assert not info.get_is_hidden()
    assert info.launch([], None)
    for _ in range(500):
        if marker.exists() and marker.read_text():
            break
        time.sleep(0.01)
    assert marker.read_text() == str(program)


def test_glib_sees_the_off_entry_as_hidden(tmp_path):
    entry, state = write_entry(tmp_path, False, "")
    assert state == "off"
    info = Gio.DesktopAppInfo.new_from_filename(str(entry))
    assert info is None or info.get_is_hidden()
