"""What the module's calls give back: plain, immutable records in SI units."""

from __future__ import annotations

import json
import math
import os
import struct
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple, Union

from . import _tornavex


@dataclass(frozen=True)
class BoardInfo:
    """One board the board library lists."""

    index: int
    name: str
    device_id: int


def _word_value(row: int, word: int) -> float:
    # Row 0 holds a whole number; the others a single-precision float's bit pattern.
    if row == 0:
        return float(word)
    return struct.unpack("<f", struct.pack("<I", word))[0]


@dataclass(frozen=True)
class Event:
    """A live write to the running board.

    The board converts samples while a write travels, so where it took effect is a bracket:
    from ``sample`` to ``sample_last``, counted from the last Test's first sample.
    """

    sample: int
    sample_last: int
    row: int
    name: str
    old_word: int
    new_word: int
    text: str

    @property
    def old(self) -> float:
        """The row's value before the write."""
        return _word_value(self.row, self.old_word)

    @property
    def new(self) -> float:
        """The row's value the write sent."""
        return _word_value(self.row, self.new_word)


@dataclass(frozen=True)
class EdgeMeasures:
    """One edge of the stepped channel's sensor codes, measured or predicted by the twin.

    Times in seconds, levels in codes. ``step`` is False for an edge under 50 codes, whose
    delay, rise, overshoot and settling are then None. ``settling_s`` is None too for an
    edge that never settles within its dwell.
    """

    direction: str
    step: bool
    from_code: float
    to_code: float
    delay_samples: Optional[int]
    rise_s: Optional[float]
    overshoot_pct: Optional[float]
    settling_s: Optional[float]
    final: float


@dataclass(frozen=True)
class Edge(EdgeMeasures):
    """A measured edge of a step run, beside the twin's prediction of it.

    ``index`` to ``index_last`` is where the write took effect, as stream sample indices.
    ``predicted`` is None when the twin's prediction did not come in.
    """

    edge: int = 0
    index: int = 0
    index_last: int = 0
    predicted: Optional[EdgeMeasures] = None


_MEASURE_FIELDS = (
    "direction",
    "step",
    "from_code",
    "to_code",
    "delay_samples",
    "rise_s",
    "overshoot_pct",
    "settling_s",
    "final",
)


def _edge(d: Dict[str, Any]) -> Edge:
    predicted = d["predicted"]
    return Edge(
        **{k: d[k] for k in _MEASURE_FIELDS},
        edge=d["edge"],
        index=d["index"],
        index_last=d["index_last"],
        predicted=EdgeMeasures(**{k: predicted[k] for k in _MEASURE_FIELDS}) if predicted else None,
    )


Interval = Optional[Tuple[float, float]]


@dataclass(frozen=True)
class Plant:
    """A plant identified from step edges, or read from a plant file.

    ``gain`` in V/V, ``resonance_hz`` and ``damping`` None for a plant whose resonance is
    too fast to be seen at the rate (``static_note`` says so), ``delay_samples`` whole.
    ``intervals`` holds each figure's 95 % interval, None where the data do not bound it.
    ``poor_fit`` is True when the fit does not explain the edges (its residual is over
    twice the noise); ``fit_note`` then says by how much, and :func:`tune` refuses the
    plant unless told to accept it.
    """

    gain: float
    resonance_hz: Optional[float]
    damping: Optional[float]
    delay_samples: int
    fit_percent: float
    intervals: Dict[str, Interval]
    poor_fit: bool
    fit_note: str = ""
    rate_hz: float = 0.0
    residual_rms: float = 0.0
    noise_rms: Optional[float] = None
    channel: Optional[int] = None
    edges_used: List[int] = field(default_factory=list)
    edges_left_out: List[Tuple[int, str]] = field(default_factory=list)
    static_note: str = ""
    json: Dict[str, Any] = field(default_factory=dict, repr=False)

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"]) -> "Plant":
        """Reads a plant file, checked whole."""
        return _plant({"plant": json.loads(_tornavex.read_plant(os.fspath(path)))})

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the plant file (atomically: a failure leaves an earlier file whole)."""
        _tornavex.save_plant(os.fspath(path), json.dumps(self.json))


def _interval(value: Any) -> Interval:
    if not value:
        return None
    return (float(value[0]), float(value[1]))


def _plant(d: Dict[str, Any]) -> Plant:
    p = d["plant"]
    intervals = p.get("intervals", {})
    note = d.get("poorFit", None)
    if note is None:
        note = _tornavex.poor_fit(json.dumps(p))
    return Plant(
        gain=p["gain"],
        resonance_hz=p.get("resonanceHz"),
        damping=p.get("damping"),
        delay_samples=int(p["delaySamples"]),
        fit_percent=p.get("fitPercent", math.nan),
        intervals={
            "gain": _interval(intervals.get("gain")),
            "resonance_hz": _interval(intervals.get("resonanceHz")),
            "damping": _interval(intervals.get("damping")),
            "delay_samples": _interval(d.get("delayInterval")),
        },
        poor_fit=bool(note),
        fit_note=note,
        rate_hz=p["rateHz"],
        residual_rms=p.get("residualRms", 0.0),
        noise_rms=p.get("noiseRms"),
        channel=d.get("channel"),
        edges_used=list(d.get("edgesUsed", [])),
        edges_left_out=[(e["edge"], e["why"]) for e in d.get("edgesLeftOut", [])],
        static_note=d.get("staticNote", ""),
        json=p,
    )


@dataclass(frozen=True)
class Measure:
    """One measure of a bench run: its value beside its limits, and its verdict.

    ``verdict`` is "PASS", "MARGINAL" (inside, but within ``marginal`` of a bound), "FAIL"
    or "ERROR" (no value; ``reason`` says why).
    """

    name: str
    value: Optional[float]
    low: Optional[float]
    high: Optional[float]
    marginal: float
    verdict: str
    reason: Optional[str] = None

    @property
    def margin(self) -> Optional[float]:
        """How far inside its nearest bound the value lies; negative outside."""
        if self.value is None:
            return None
        margins = []
        if self.low is not None:
            margins.append(self.value - self.low)
        if self.high is not None:
            margins.append(self.high - self.value)
        return min(margins) if margins else None


_ORDER = {"FAIL": 0, "ERROR": 1, "MARGINAL": 2, "PASS": 3}


@dataclass(frozen=True)
class Verdict:
    """A bench run judged by a limits file, as the test record keeps it.

    ``verdict`` is the run's: "PASS", "MARGINAL", "FAIL" or "ERROR". ``measures`` are in
    the limits file's order. ``record`` is the test record kept, ``kept`` where it went.
    ``failure`` says why the board's run ended early, if it did.
    """

    verdict: str
    measures: List[Measure]
    record: Dict[str, Any] = field(repr=False)
    kept: str = ""
    failure: Optional[str] = None

    @property
    def passed(self) -> bool:
        """PASS or MARGINAL."""
        return self.verdict in ("PASS", "MARGINAL")

    def failing_first(self) -> List[Measure]:
        """FAIL, then ERROR, MARGINAL and PASS, each in the file's order."""
        return sorted(self.measures, key=lambda m: _ORDER.get(m.verdict, 4))


def _verdict(d: Dict[str, Any]) -> Verdict:
    measures = [
        Measure(
            name=m["measure"],
            value=m.get("value"),
            low=m.get("low"),
            high=m.get("high"),
            marginal=m.get("marginal") or 0.0,
            verdict=m["verdict"],
            reason=m.get("reason"),
        )
        for m in json.loads(d["measures"])
    ]
    return Verdict(
        verdict=d["verdict"],
        measures=measures,
        record=json.loads(d["record"]),
        kept=d["kept_message"],
        failure=d["failure"],
    )


@dataclass(frozen=True)
class Spur:
    """A tone standing above the spectrum's local noise floor: its frequency, its RMS in the
    spectrum's unit (the floor taken out), that in dB, and how far its bin stands above the
    floor in dB."""

    hz: float
    rms: float
    db: float
    above_floor_db: float


@dataclass(frozen=True)
class Spectrum:
    """One channel's noise spectrum: Welch's average of half-overlapping ``segment``-sample
    segments through ``window`` (docs/spectrum.md).

    ``density`` is in ``unit`` per root hertz ("codes", or "V" through the channel's sensor
    conversion) at ``frequency_hz``; ``rms`` is the total, ``band_rms`` each band asked for,
    ``spurs`` the largest tones, largest first.
    """

    channel: int
    unit: str
    frequency_hz: Any = field(repr=False)
    density: Any = field(repr=False)
    rms: float
    band_rms: List[float]
    spurs: List[Spur]
    averages: int
    bin_hz: float
    enbw_hz: float
    rate_hz: float
    window: str
    segment: int
    samples: int
    source: str


def _spectrum(d: Dict[str, Any], channel: int, volts: bool) -> Spectrum:
    return Spectrum(
        channel=channel,
        unit="V" if volts else "codes",
        frequency_hz=d["frequency_hz"],
        density=d["density"],
        rms=d["rms"],
        band_rms=list(d["band_rms"]),
        spurs=[Spur(*p) for p in d["peaks"]],
        averages=d["averages"],
        bin_hz=d["bin_hz"],
        enbw_hz=d["enbw_hz"],
        rate_hz=d["rate_hz"],
        window=d["window"],
        segment=d["segment"],
        samples=d["samples"],
        source=d["source"],
    )
