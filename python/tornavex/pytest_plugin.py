"""pytest plugin for test plans on Tornavex boards.

Load it from a conftest.py (``pytest_plugins = ["tornavex.pytest_plugin"]``) or with
``-p tornavex.pytest_plugin``. It gives:

- ``--tornavex-board N``: the board the ``board`` fixture opens (default 0, the first board
  the library lists: the simulated boards unless LD_LIBRARY_PATH names a vendor's library);
- the ``board`` fixture: that board, opened for the test and closed after it;
- :func:`assert_limits`: fails a test with the failing measures of a verdict and their
  margins.
"""

from __future__ import annotations

from typing import Iterator, List

import pytest

import tornavex


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("tornavex", "Tornavex boards")
    group.addoption(
        "--tornavex-board",
        type=int,
        default=0,
        metavar="N",
        help="the board the board fixture opens, by its index in tornavex.boards() (default 0)",
    )


@pytest.fixture
def board(request: pytest.FixtureRequest) -> Iterator[tornavex.Board]:
    """The board --tornavex-board names, open for the test; closing it stops polling and any
    recording and sends nothing else."""
    with tornavex.open(request.config.getoption("tornavex_board")) as opened:
        yield opened


def _number(value: "float | None") -> str:
    return "-" if value is None else f"{value:.6g}"


def _line(m: tornavex.Measure) -> str:
    bounds = f"[{_number(m.low)}, {_number(m.high)}]"
    if m.value is None:
        return f"{m.name}: {m.verdict}, no value ({m.reason or 'not measured'}); limits {bounds}"
    margin = m.margin
    if margin is not None and margin < 0:
        side = "below low" if m.low is not None and m.value < m.low else "above high"
        where = f"{_number(-margin)} {side}"
    else:
        where = f"{_number(margin)} inside"
    return f"{m.name}: {m.verdict}, {_number(m.value)} against {bounds}, {where}"


def assert_limits(verdict: tornavex.Verdict) -> None:
    """Passes for a PASS or MARGINAL verdict. Otherwise fails with each failing measure
    (FAIL, then ERROR), its value, its limits and how far outside them it lies."""
    if verdict.passed:
        return
    failing: List[tornavex.Measure] = [m for m in verdict.failing_first() if m.verdict in ("FAIL", "ERROR")]
    lines = [f"bench verdict {verdict.verdict}" + (f" ({verdict.failure})" if verdict.failure else "")]
    lines += ["  " + _line(m) for m in failing]
    pytest.fail("\n".join(lines), pytrace=False)
