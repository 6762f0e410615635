"""Tornavex from Python: boards, samples as numpy arrays, steps, identification, tuning and
bench verdicts, in SI units, with no window and no event loop.

>>> import tornavex
>>> with tornavex.open(0) as board:
...     board.test(rate=1000.0)
...     codes = board.read(seconds=1.0)

The simulated boards answer unless LD_LIBRARY_PATH names a vendor's libQuorlan.so; their
settings are the QUORLAN_SIM_* environment variables, read at the library's first call.
"""

from ._analysis import identify, run_limits, spectrum, tune
from ._board import Board, boards, open
from ._params import Params
from ._results import BoardInfo, Edge, EdgeMeasures, Event, Measure, Plant, Spectrum, Spur, Verdict
from ._tornavex import BoardError, Error, RecordError, TuneError

__all__ = [
    "Board",
    "BoardError",
    "BoardInfo",
    "Edge",
    "EdgeMeasures",
    "Error",
    "Event",
    "Measure",
    "Params",
    "Plant",
    "RecordError",
    "Spectrum",
    "Spur",
    "TuneError",
    "Verdict",
    "boards",
    "identify",
    "open",
    "run_limits",
    "spectrum",
    "tune",
]
