# The signatures of tornavex, for editors and type checkers. Units are SI: hertz, seconds,
# volts; sample values are codes. tests/python/test_docs.py holds it to the module.
import os
from contextlib import AbstractContextManager
from dataclasses import dataclass
from typing import Any, Dict, Iterable, Iterator, List, Mapping, MutableMapping, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, os.PathLike[str]]
_Key = Union[str, int]
_Value = Union[str, int, float]

class Error(Exception): ...

class BoardError(Error):
    status: Optional[int]
    edges: List[Edge]

class RecordError(Error):
    verdict: Verdict

class TuneError(Error): ...

@dataclass(frozen=True)
class BoardInfo:
    index: int
    name: str
    device_id: int

@dataclass(frozen=True)
class Event:
    sample: int
    sample_last: int
    row: int
    name: str
    old_word: int
    new_word: int
    text: str
    @property
    def old(self) -> float: ...
    @property
    def new(self) -> float: ...

@dataclass(frozen=True)
class EdgeMeasures:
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
    edge: int = ...
    index: int = ...
    index_last: int = ...
    predicted: Optional[EdgeMeasures] = ...

@dataclass(frozen=True)
class Plant:
    gain: float
    resonance_hz: Optional[float]
    damping: Optional[float]
    delay_samples: int
    fit_percent: float
    intervals: Dict[str, Optional[Tuple[float, float]]]
    poor_fit: bool
    fit_note: str = ...
    rate_hz: float = ...
    residual_rms: float = ...
    noise_rms: Optional[float] = ...
    channel: Optional[int] = ...
    edges_used: List[int] = ...
    edges_left_out: List[Tuple[int, str]] = ...
    static_note: str = ...
    json: Dict[str, Any] = ...
    @classmethod
    def load(cls, path: _Path) -> Plant: ...
    def save(self, path: _Path) -> None: ...

@dataclass(frozen=True)
class Measure:
    name: str
    value: Optional[float]
    low: Optional[float]
    high: Optional[float]
    marginal: float
    verdict: str
    reason: Optional[str] = ...
    @property
    def margin(self) -> Optional[float]: ...

@dataclass(frozen=True)
class Verdict:
    verdict: str
    measures: List[Measure]
    record: Dict[str, Any]
    kept: str = ...
    failure: Optional[str] = ...
    @property
    def passed(self) -> bool: ...
    def failing_first(self) -> List[Measure]: ...

@dataclass(frozen=True)
class Spur:
    hz: float
    rms: float
    db: float
    above_floor_db: float

@dataclass(frozen=True)
class Spectrum:
    channel: int
    unit: str
    frequency_hz: npt.NDArray[np.float64]
    density: npt.NDArray[np.float64]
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

class Params(MutableMapping[str, str]):
    def __init__(self, values: Optional[Mapping[_Key, _Value]] = None) -> None: ...
    def __getitem__(self, key: _Key) -> str: ...
    def __setitem__(self, key: _Key, value: _Value) -> None: ...
    def __delitem__(self, key: _Key) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def words(self) -> List[int]: ...
    def word(self, key: _Key) -> int: ...
    def load(self, path: _Path) -> None: ...
    def save(self, path: _Path) -> None: ...
    def copy(self) -> Params: ...
    def differing(self, other: Params) -> List[str]: ...
    @property
    def rate(self) -> float: ...
    @rate.setter
    def rate(self, hz: float) -> None: ...
    @property
    def start(self) -> int: ...
    @start.setter
    def start(self, command: int) -> None: ...

class Board:
    def __enter__(self) -> Board: ...
    def __exit__(self, *exc: object) -> None: ...
    @property
    def index(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def device_id(self) -> int: ...
    @property
    def params(self) -> Params: ...
    @params.setter
    def params(self, values: Union[Params, Mapping[_Key, _Value]]) -> None: ...
    @property
    def rate(self) -> Optional[float]: ...
    @property
    def closed(self) -> bool: ...
    @property
    def next_sample(self) -> int: ...
    @property
    def read_index(self) -> int: ...
    @property
    def recording(self) -> Optional[str]: ...
    @property
    def events(self) -> List[Event]: ...
    def test(self, rate: float = 1000.0, start: Optional[int] = None) -> None: ...
    def read(self, seconds: Optional[float] = None, samples: Optional[int] = None) -> npt.NDArray[np.int32]: ...
    def volts(self, seconds: Optional[float] = None, samples: Optional[int] = None) -> npt.NDArray[np.float64]: ...
    def spectrum(
        self,
        seconds: Optional[float] = None,
        samples: Optional[int] = None,
        channel: int = 1,
        *,
        segment: int = 4096,
        window: str = "hann",
        volts: bool = False,
        bands: Iterable[Tuple[float, float]] = (),
    ) -> Spectrum: ...
    def apply(self) -> List[str]: ...
    def record(self, path: _Path) -> AbstractContextManager[str]: ...
    def step(
        self,
        channel: int,
        low: Union[str, float],
        high: Union[str, float],
        dwell: float,
        edges: int,
        *,
        plant: Optional[Plant] = None,
    ) -> List[Edge]: ...
    def close(self) -> None: ...

def boards() -> List[BoardInfo]: ...
def open(index: int) -> Board: ...
def identify(recording: _Path, channel: int = 1) -> Plant: ...
def tune(
    plant: Plant,
    params: Params,
    channel: int,
    *,
    rate: Optional[float] = None,
    phase_margin: float = 45.0,
    gain_margin: float = 6.0,
    overshoot: float = 10.0,
    tune_kf: bool = False,
    accept_poor_fit: bool = False,
) -> Params: ...
def run_limits(
    board: Board,
    limits_path: _Path,
    serial: str,
    operator: Optional[str] = None,
    records: Optional[str] = None,
    *,
    rate: Optional[float] = None,
) -> Verdict: ...
def spectrum(
    recording: _Path,
    channel: int = 1,
    *,
    segment: int = 4096,
    window: str = "hann",
    volts: bool = False,
    bands: Iterable[Tuple[float, float]] = (),
) -> Spectrum: ...
