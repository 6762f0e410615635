"""A board from Python on the simulated boards: the samples tornavex-cli reads for the same
set and seed, the console's rules for each row, a refused rate, and waits that leave the
interpreter to other threads and end on Ctrl+C."""

import os

os.environ["QUORLAN_SIM_SEED"] = "7"  # before the board library's first call

import signal
import threading
import time

import numpy as np
import pytest

import tornavex
from conftest import cli, csv_codes

# A set whose sensor conversion is not the default, so that volts() shows which rows it took.
SET = {
    "PID Control Kp1": "0.006",
    "Sensor Input Conversion Offset 1": "0.25",
    "Sensor Input Conversion Gain2": "0.001",
}


def test_test_and_read_give_the_codes_tornavex_cli_records(scratch):
    cli("test", "--board", "1", "--rate", "2000", "--samples", "3000", "--record", "cli.csv",
        *[a for row, text in SET.items() for a in ("--set", f"{row}={text}")])
    expected = csv_codes(scratch / "cli.csv")
    assert expected.shape == (3000, 2)
    with tornavex.open(1) as board:
        board.params.update(SET)
        board.test(rate=2000.0)
        assert board.rate == 2000.0
        first = board.read(samples=1000)
        volts = board.volts(samples=2000)
    assert first.dtype == np.int32 and first.shape == (1000, 2)
    np.testing.assert_array_equal(first, expected[:1000])
    # The rest waited for the next read, converted by the rows the Test sent.
    scale = np.array([0.0003125, 0.001], dtype=np.float32).astype(float)
    offset = np.array([0.25, 0.0])
    np.testing.assert_allclose(volts, expected[1000:] * scale + offset, rtol=1e-12)


@pytest.mark.parametrize(
    "key, text, says",
    [
        ("PID Control Kp1", "abc", "does not belong in a number"),
        ("pid control kp1", "1e99", "single"),
        (0, "12G", ""),
        ("PID Control Ki1", "0,5", ""),
    ],
)
def test_a_text_the_rule_refuses_raises_and_changes_nothing(key, text, says):
    params = tornavex.Params()
    before = (params.words(), dict(params))
    with pytest.raises(ValueError, match=says) as refused:
        params[key] = text
    assert f'"{text}"' in str(refused.value)
    assert (params.words(), dict(params)) == before


def test_rows_take_texts_and_numbers_by_their_rules():
    params = tornavex.Params({"PID Control Kp1": 0.006, "Control Command": 3, 28: "0.02"})
    assert params["PID Control Kp1"] == "0.006"
    assert params.word("PID Control Kp1") == 0x3BC49BA6
    assert params["PID Control Kf1"] == "0.02"
    with pytest.raises(KeyError, match="no row"):
        params["PID Control Kp9"] = "1"
    assert len(params) == 56 and list(params)[29] == "PID Control Kp1"
    assert params.differing(tornavex.Params()) == ["PID Control Kf1", "PID Control Kp1"]


def test_a_refused_rate_raises_with_the_boards_status():
    with tornavex.open(0) as board:
        with pytest.raises(ValueError, match="finite positive"):
            board.test(rate=float("nan"))
        with pytest.raises(tornavex.BoardError, match="refused") as refused:
            board.test(rate=0.5)
        assert refused.value.status == 1
        assert board.rate is None


def test_another_thread_runs_during_a_two_second_read():
    stamps = []
    done = threading.Event()

    def count():
        # Pure Python: it runs only while nobody holds the interpreter.
        n = 0
        while not done.is_set():
            n += 1
            if n % 1000 == 0:
                stamps.append(time.monotonic())

    with tornavex.open(0) as board:
        board.test(rate=1000.0)
        board.read()
        counter = threading.Thread(target=count)
        counter.start()
        started = time.monotonic()
        codes = board.read(seconds=2.0)
        ended = time.monotonic()
        done.set()
        counter.join()
    # Until the first tick at or past two seconds, whose samples count: at 1 kHz, about as
    # many as milliseconds waited (a busy machine delays the tick, not the board).
    assert ended - started >= 2.0
    assert 1900 <= len(codes) <= 1000 * (ended - started) + 250
    during = [t for t in stamps if started + 0.5 < t < ended - 0.5]
    assert len(during) > 100, f"the other thread ran {len(during)} times in the read's middle second"


def test_ctrl_c_ends_a_read_and_keeps_what_was_polled():
    with tornavex.open(0) as board:
        board.test(rate=1000.0)
        threading.Timer(0.6, os.kill, (os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            board.read(samples=1_000_000)
        assert time.monotonic() - started < 3
        # Nothing polled is lost: the next read starts at the Test's first sample.
        kept = board.read()
    assert 400 <= len(kept) <= 1500
    assert board.closed


def test_a_board_opens_once_and_a_read_asks_at_most_what_can_wait():
    with tornavex.open(0) as board:
        # Two would each take the other's samples.
        with pytest.raises(tornavex.BoardError, match="open already"):
            tornavex.open(0)
        with tornavex.open(1):
            pass
        board.test(rate=1000.0)
        with pytest.raises(ValueError, match="samples"):
            board.read(samples=2**24 + 1)
        assert board.read(samples=0).shape == (0, 2)
    with tornavex.open(0):
        pass
