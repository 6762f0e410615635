"""What a script sends to the board, as a logging libQuorlan.so in the simulated one's place
shows it (CallLogQuorlan.cpp): the Test sequence exactly, apply() only the rows that changed,
a step whose row goes back on Ctrl+C, and nothing at all once the board is closed."""

import json
import os
import signal
import threading
import time

import pytest

import tornavex
from conftest import csv_codes, log_lines

if "calllog" not in os.environ.get("LD_LIBRARY_PATH", ""):
    pytest.skip("needs the logging board library in LD_LIBRARY_PATH", allow_module_level=True)

START = 0x38
KP1, REFERENCE1, REFERENCE2 = 29, 5, 6


def param(row: int) -> int:
    return 0x80 + 4 * row


@pytest.fixture
def calls(scratch, monkeypatch):
    path = scratch / "calls.log"
    monkeypatch.setenv("QUORLAN_CALL_LOG", str(path))

    def read(kind=None):
        lines = log_lines(path)
        return [c for c in lines if kind is None or c[0] == kind]

    read.clear = lambda: path.write_text("")
    return read


def writes(lines):
    return [(c[0], int(c[1]), int(c[2], 16), int(c[3], 16)) if c[0] == "Out32" else tuple(c[:2]) + tuple(c[2:])
            for c in lines if c[0] != "In32"]


def test_test_is_the_sequence_exactly_and_closing_sends_nothing(calls):
    with tornavex.open(1) as board:
        board.params["PID Control Kp1"] = "0.006"
        board.test(rate=2500.0, start=0x3E0FF)
        sent = writes(calls())
        time.sleep(0.35)
        assert len(board.read()) > 0
    expected = [("Reset", "1"), ("Reset", "1")]
    expected += [("Out32", 1, param(row), word) for row, word in enumerate(board.params.words())]
    expected += [("SetRate", "1", "0", "2500"), ("Out32", 1, START, 0x3E0FF)]
    assert sent == expected
    assert sent[2 + KP1][3] == 0x3BC49BA6
    # Leaving the block stopped polling and sent nothing: no write, no further count read.
    closed_at = len(calls())
    assert writes(calls()[-3:]) == []
    time.sleep(0.35)
    assert len(calls()) == closed_at


def test_apply_sends_only_the_changed_rows(calls):
    with tornavex.open(0) as board:
        board.test(rate=1000.0)
        board.params["PID Control Kp1"] = "0.006"
        board.params["PID Control Ki1"] = board.params["PID Control Ki1"]
        board.params["Reference Input 2"] = 100
        calls.clear()
        assert board.apply() == ["Reference Input 2", "PID Control Kp1"]
        sent = writes(calls())
        assert board.apply() == []
        events = board.events
    assert sent == [("Out32", 0, param(REFERENCE2), 0x42C80000), ("Out32", 0, param(KP1), 0x3BC49BA6)]
    assert writes(calls()) == sent
    assert [(e.row, e.new) for e in events] == [(REFERENCE2, 100.0), (KP1, pytest.approx(0.006))]
    assert all(e.sample <= e.sample_last for e in events)


def test_ctrl_c_in_a_step_puts_the_row_back_and_completes_the_recording(calls, scratch):
    with tornavex.open(0) as board:
        board.params["Reference Input 1"] = "12"
        board.test(rate=1000.0)
        threading.Timer(1.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        with pytest.raises(KeyboardInterrupt):
            with board.record(scratch / "steps.csv"):
                board.step(1, 0, 4096, dwell=0.5, edges=10)
        assert board.recording is None
        levels = [w[3] for w in writes(calls()) if w[:3] == ("Out32", 0, param(REFERENCE1))]
        # The board goes on being polled after the interrupt.
        assert len(board.read(samples=100)) == 100
    assert levels[0] == 0x41400000  # 12, the set's own word, by the Test
    assert 0x45800000 in levels  # 4096: at least one edge was written
    assert levels[-1] == 0x41400000  # ... and the row went back
    sidecar = json.loads((scratch / "steps.csv.json").read_text())
    rows = csv_codes(scratch / "steps.csv")
    assert sidecar["endReason"] == "" and sidecar["stopped"]
    assert sidecar["samplesWritten"] == sidecar["samplesRead"] == len(rows) > 0
    assert [e["newWord"] for e in sidecar["events"]][-1] == "41400000"
