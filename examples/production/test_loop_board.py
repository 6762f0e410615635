"""Production test of one loop board: load the line's parameter set, run the bench test its
limits file describes (the Test, two seconds of samples, four reference steps), judge every
measure, and keep the test record. Run it once per board:

    pytest examples/production --serial SN-0042 [--tornavex-board N] [--junitxml run.xml]

A board fails on any measure outside its limits; the record is kept either way, and a
record that could not be kept fails the run too.
"""

import tornavex
from tornavex.pytest_plugin import assert_limits


def test_board_is_listed(board):
    listed = {b.index: b for b in tornavex.boards()}
    assert listed[board.index].device_id == board.device_id


def test_bench(board, params, serial, bench):
    board.params = params
    verdict = tornavex.run_limits(board, serial=serial, **bench)
    assert_limits(verdict)
