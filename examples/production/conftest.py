"""The production line's settings for test_loop_board.py: which board (--tornavex-board, from
the tornavex plugin), the parameter set loaded into it, the limits it is judged by, and who
tests which serial."""

import getpass
import pathlib

import pytest

import tornavex

pytest_plugins = ["tornavex.pytest_plugin"]

HERE = pathlib.Path(__file__).parent


def pytest_addoption(parser):
    group = parser.getgroup("production", "the board under test")
    group.addoption("--serial", help="the serial number of the board under test (required)")
    group.addoption("--operator", default=None, help="who tests (default: the login name)")
    group.addoption("--params", default=str(HERE / "loop-board.json"), help="the parameter set loaded")
    group.addoption("--limits", default=str(HERE / "limits.json"), help="the limits file it is judged by")
    group.addoption("--records", default=None, help="the shared test record store (default TORNAVEX_RECORDS)")


@pytest.fixture
def serial(request):
    value = request.config.getoption("serial")
    if not value:
        raise pytest.UsageError("--serial S: the serial number of the board under test")
    return value


@pytest.fixture
def params(request):
    # A file that does not load fails the test before the board is touched.
    loaded = tornavex.Params()
    loaded.load(request.config.getoption("params"))
    return loaded


@pytest.fixture
def bench(request):
    return {
        "limits_path": request.config.getoption("limits"),
        "operator": request.config.getoption("operator") or getpass.getuser(),
        "records": request.config.getoption("records"),
    }
