import os
import resource
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))

from relay_process import RelayProcess  # noqa: E402
from smtp_sink import SmtpSink  # noqa: E402


@pytest.fixture(scope="session")
def harness():
    path = os.environ.get("COURLANE_RELAY_HARNESS")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("COURLANE_RELAY_HARNESS does not name the built relay_harness")
    # The tests hold both ends of many relays at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return path


@pytest.fixture
def sink():
    with SmtpSink() as s:
        yield s


@pytest.fixture
def relay(harness, sink):
    with RelayProcess(harness, "127.0.0.1", sink.port) as r:
        yield r
