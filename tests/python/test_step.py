"""Steps, identification and tuning from Python, beside tornavex-cli's own: a step run on a
plant of its own (K 0.7, 25 Hz, damping 0.25, two samples of delay), the plant identified
from its recording, and the loop tuned with it."""

import os

os.environ.update(  # before the board library's first call
    QUORLAN_SIM_PLANT_GAIN="0.7",
    QUORLAN_SIM_PLANT_HZ="25",
    QUORLAN_SIM_PLANT_DAMPING="0.25",
    QUORLAN_SIM_PLANT_DELAY="2",
)

import json

import pytest

import tornavex
from conftest import cli, cli_json

GAINS_1 = ["PID Control Kf1", "PID Control Kp1", "PID Control Ki1", "PID Control Kd1"]


def test_step_agrees_with_tornavex_cli_step():
    expected = cli_json("step", "--board", "0", "--channel", "1", "--low", "0", "--high", "4096",
                        "--dwell", "0.5", "--edges", "4", "--rate", "1000")["edges"]
    with tornavex.open(0) as board:
        board.test(rate=1000.0)
        edges = board.step(1, "0", 4096, dwell=0.5, edges=4)
    assert [(e.edge, e.direction, e.step) for e in edges] == [
        (w["edge"], w["direction"], w["step"]) for w in expected
    ]
    for got, want in zip(edges, expected):
        # The same loop and plant; only where each write lands among the samples differs.
        assert got.delay_samples == pytest.approx(want["delaySamples"], abs=1)
        assert got.rise_s == pytest.approx(want["riseS"], abs=0.0015)
        assert got.overshoot_pct == pytest.approx(want["overshootPct"], abs=1.0)
        # A ring's peak near the edge of the settling band lands inside it in one run and just
        # outside in the other: settling then moves by the time between two of its peaks.
        assert got.settling_s == pytest.approx(want["settlingS"], abs=0.035)
        assert got.final == pytest.approx(want["final"], abs=15)
        assert got.index <= got.index_last
        # The first edge's twin starts from the board at rest after its Test, as many samples
        # back as the first tick came after it: that differs from run to run under load.
        if got.edge == 1:
            continue
        for name in ("riseS", "overshootPct", "settlingS"):
            field = {"riseS": "rise_s", "overshootPct": "overshoot_pct", "settlingS": "settling_s"}[name]
            assert getattr(got.predicted, field) == pytest.approx(want["predicted"][name], rel=0.02, abs=0.0015)


def test_identify_and_tune_give_what_tornavex_cli_gives(scratch):
    with tornavex.open(0) as board:
        board.test(rate=1000.0)
        with board.record("steps.wav"):
            board.step(1, 0, 4096, dwell=0.5, edges=4)
        params = board.params
    plant = tornavex.identify("steps.wav", channel=1)
    assert plant.json == cli_json("identify", "steps.wav")["plant"]
    assert (plant.gain, plant.resonance_hz, plant.damping, plant.delay_samples) == pytest.approx(
        (0.7, 25, 0.25, 2), rel=0.01)
    assert plant.intervals["gain"][0] <= 0.7 <= plant.intervals["gain"][1]
    assert not plant.poor_fit and plant.edges_used == [1, 2, 3, 4]

    tuned = tornavex.tune(plant, params, channel=1, tune_kf=True)
    cli("tune", "--from", "steps.wav", "--channel", "1", "--rate", "1000", "--tune-kf", "--out", "cli.json")
    expected = tornavex.Params()
    expected.load("cli.json")
    assert tuned.words() == expected.words()
    assert tuned.differing(params) == GAINS_1
    assert tuned.rate == 1000.0


def test_tune_refuses_a_poor_fit_and_a_plant_that_meets_no_target(scratch):
    plant_file = {"format": "tornavex-plant", "version": 1, "gain": 0.7, "resonanceHz": 25,
                  "damping": 0.25, "delaySamples": 2, "rateHz": 1000, "fitPercent": 80,
                  "residualRms": 30, "noiseRms": 5}
    (scratch / "poor.json").write_text(json.dumps(plant_file))
    poor = tornavex.Plant.load("poor.json")
    assert poor.poor_fit and "residual 30 codes against noise 5" in poor.fit_note
    params = tornavex.Params()
    params.rate = 1000
    with pytest.raises(ValueError, match="poor fit"):
        tornavex.tune(poor, params, 1)
    with pytest.raises(tornavex.TuneError, match="no set found that meets the targets"):
        tornavex.tune(poor, params, 1, accept_poor_fit=True, overshoot=0, phase_margin=90, gain_margin=60)
