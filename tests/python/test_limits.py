"""Bench verdicts: run_limits judged and kept as tornavex-cli test --limits keeps them, a
record that can't be kept raising, the example production plan on a good and a bad set, and
the CLI's JUnit report against the schema CI systems read."""

import os

os.environ["QUORLAN_SIM_SEED"] = "3"  # before the board library's first call

import json
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

import tornavex
from conftest import SOURCE, cli
from tornavex.pytest_plugin import assert_limits

EXAMPLE = SOURCE / "examples" / "production"
LIMITS = EXAMPLE / "limits.json"
MEASURES = ["rateRatio", "step.ch1.riseS", "step.ch1.overshootPct", "step.ch1.settlingS", "ch2.mean"]


def bad_set(path):
    params = tornavex.Params()
    params.load(EXAMPLE / "loop-board.json")
    params["PID Control Kp1"] = "0.04"
    params.save(path)
    return params


def test_run_limits_judges_the_board_and_keeps_its_record(scratch):
    with tornavex.open(0) as board:
        board.params.load(EXAMPLE / "loop-board.json")
        verdict = tornavex.run_limits(board, LIMITS, "SN-0001", operator="ada")
    assert verdict.passed, verdict
    assert [m.name for m in verdict.measures] == MEASURES
    assert all(m.verdict == "PASS" and m.margin > 0 for m in verdict.measures[:4])
    assert verdict.record["serial"] == "SN-0001" and verdict.record["operator"] == "ada"
    assert verdict.record["verdict"] == verdict.verdict
    assert verdict.record["params"]["rate"] == "1000"
    kept = json.loads(cli("records", "list", "--json").stdout)
    assert [r["id"] for r in kept] == [verdict.record["id"]]
    assert_limits(verdict)


def test_a_failing_board_fails_assert_limits_with_its_margins(scratch):
    # Limits the good set misses on either side, by figures it does measure.
    tight = json.loads(LIMITS.read_text())
    tight["limits"] = [{"measure": "rateRatio", "high": 0.5},
                       {"measure": "step.ch1.riseS", "low": 0.2, "high": 0.3},
                       {"measure": "step.ch1.settlingS", "high": 5}]
    (scratch / "tight.json").write_text(json.dumps(tight))
    with tornavex.open(0) as board:
        board.params.load(EXAMPLE / "loop-board.json")
        verdict = tornavex.run_limits(board, scratch / "tight.json", "SN-0002")
    assert verdict.verdict == "FAIL" and not verdict.passed
    with pytest.raises(pytest.fail.Exception) as failed:
        assert_limits(verdict)
    lines = {line.split(":")[0].strip(): line for line in str(failed.value).splitlines()[1:]}
    assert list(lines) == ["rateRatio", "step.ch1.riseS"]
    ratio, rise = verdict.measures[0], verdict.measures[1]
    assert lines["rateRatio"].endswith(f"{ratio.value - 0.5:.6g} above high")
    assert lines["step.ch1.riseS"].endswith(f"{0.2 - rise.value:.6g} below low")


def test_an_oscillating_board_fails_assert_limits_with_why(scratch):
    with tornavex.open(0) as board:
        board.params = bad_set(scratch / "bad.json")
        verdict = tornavex.run_limits(board, LIMITS, "SN-0002")
    assert verdict.verdict == "FAIL"
    with pytest.raises(pytest.fail.Exception) as failed:
        assert_limits(verdict)
    text = str(failed.value)
    # The loop oscillates: each step measure fails with why, not with a figure.
    assert "step.ch1.overshootPct: FAIL" in text and "oscillates at" in text
    assert "step.ch1.settlingS: FAIL" in text
    assert "rateRatio" not in text


def test_a_record_that_cannot_be_kept_raises(scratch, monkeypatch):
    (scratch / "not-a-folder").write_text("")
    monkeypatch.setenv("TORNAVEX_RECORDS_DIR", str(scratch / "not-a-folder" / "records"))
    with tornavex.open(0) as board:
        board.params.load(EXAMPLE / "loop-board.json")
        with pytest.raises(tornavex.RecordError) as refused:
            tornavex.run_limits(board, LIMITS, "SN-0003")
    assert refused.value.verdict.passed  # the verdict stands; its proof is what failed


def test_a_limits_file_that_cant_run_is_refused_before_the_test(scratch):
    (scratch / "other.json").write_text('{"format": "tornavex-parameters", "version": 1}')
    with tornavex.open(0) as board:
        with pytest.raises(ValueError, match="Cannot open limits"):
            tornavex.run_limits(board, scratch / "other.json", "SN-0004")
        # The file reads, but at 10 Hz its half-second dwell is five samples.
        with pytest.raises(ValueError, match="the limits' step"):
            tornavex.run_limits(board, LIMITS, "SN-0004", rate=10.0)
        with pytest.raises(ValueError, match="serial"):
            tornavex.run_limits(board, LIMITS, "  ")
        assert board.rate is None and board.next_sample == 0


@pytest.mark.parametrize("bad", [False, True], ids=["good set", "Kp1 0.04"])
def test_the_example_plan_passes_a_good_set_and_fails_kp1_0_04(scratch, bad):
    options = ["--params", str(bad_set(scratch / "bad.json") and scratch / "bad.json")] if bad else []
    shutil.copytree(EXAMPLE, scratch / "plan")
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "plan", "--serial", "SN-0005", *options,
         "--junitxml", "plan.xml"],
        capture_output=True, text=True, timeout=120)
    assert run.returncode == (1 if bad else 0), run.stdout + run.stderr
    cases = {c.get("name"): c for c in ET.parse(scratch / "plan.xml").iter("testcase")}
    assert set(cases) == {"test_board_is_listed", "test_bench"}
    assert (cases["test_bench"].find("failure") is not None) == bad
    if bad:
        assert "step.ch1.overshootPct: FAIL" in run.stdout


def test_the_cli_junit_report_validates_and_names_each_measure(scratch):
    cli("test", "--rate", "1000", "--limits", str(LIMITS), "--serial", "SN-0006",
        "--set", "PID Control Kp1=0.04", "--junit", "bench.xml", expect=1)
    xmllint = shutil.which("xmllint")
    assert xmllint, "xmllint (libxml2-utils) checks the report against the schema"
    checked = subprocess.run([xmllint, "--noout", "--schema", str(SOURCE / "tests/python/junit.xsd"), "bench.xml"],
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stderr
    suite = ET.parse(scratch / "bench.xml").getroot().find("testsuite")
    assert (suite.get("name"), suite.get("tests"), suite.get("failures"), suite.get("errors")) == ("SN-0006", "5", "3", "0")
    cases = {c.get("name"): c for c in suite.iter("testcase")}
    assert list(cases) == MEASURES
    overshoot = cases["step.ch1.overshootPct"]
    properties = {p.get("name"): p.get("value") for p in overshoot.iter("property")}
    assert properties["high"] == "20" and properties["verdict"] == "FAIL"
    assert "oscillates at" in overshoot.find("failure").get("message")
    assert cases["step.ch1.settlingS"].find("failure") is not None
    assert cases["rateRatio"].find("failure") is None and cases["rateRatio"].find("error") is None
    # Refused before anything is sent: a report aimed at a folder that does not exist.
    cli("test", "--rate", "1000", "--limits", str(LIMITS), "--serial", "SN-0007", "--junit", "no/such/bench.xml", expect=2)
