"""Noise spectra from Python: a hum on the simulated board's plant output found in the
board's samples and in their recording, the recording's read as tornavex-cli spectrum reads
it."""

import os

os.environ.update(QUORLAN_SIM_HUM_HZ="50", QUORLAN_SIM_HUM_V="0.05")  # before the first call

import pytest

import tornavex
from conftest import cli_json

SENSOR_GAIN = 0.0003125  # volts per code, the default sensor conversion


def test_a_hum_stands_out_of_the_board_and_its_recording(scratch):
    with tornavex.open(0) as board:
        board.test(rate=1000.0)
        # The recording holds the Test's start, which its spectrum leaves out.
        with board.record("hum.wav"):
            board.read(seconds=2.5)
            live = board.spectrum(samples=12000, volts=True, bands=[(40, 60)])
        with pytest.raises(ValueError, match="segment"):
            board.spectrum(samples=5000, segment=3000)
    recorded = tornavex.spectrum("hum.wav", channel=1, bands=[(40, 60)])
    expected = cli_json("spectrum", "hum.wav", "--channel", "1", "--band", "40:60")["channels"][0]
    assert recorded.rms == pytest.approx(expected["rms"], rel=1e-9)
    assert recorded.band_rms == pytest.approx([b["rms"] for b in expected["bands"]], rel=1e-9)
    assert [(s.hz, s.rms) for s in recorded.spurs] == pytest.approx(
        [(p["hz"], p["rms"]) for p in expected["peaks"]], rel=1e-9)
    assert len(recorded.frequency_hz) == len(recorded.density) == 4096 // 2 + 1
    # The board's own read: the same hum, in volts through the sensor conversion.
    assert (live.unit, live.samples, live.averages) == ("V", 12000, 4)
    assert live.spurs[0].hz == pytest.approx(50, abs=live.bin_hz)
    assert live.band_rms[0] == pytest.approx(recorded.band_rms[0] * SENSOR_GAIN, rel=0.02)
    assert live.rms == pytest.approx(live.band_rms[0], rel=0.01)
