"""Board: one board opened for a script, polled by a thread of its own once tested."""

from __future__ import annotations

import atexit
import contextlib
import json
import numbers
import os
import weakref
from typing import Iterable, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _tornavex
from ._params import Params
from ._results import BoardInfo, Edge, Event, Plant, Spectrum, _edge, _spectrum

_open_boards: "weakref.WeakSet[Board]" = weakref.WeakSet()


def boards() -> List[BoardInfo]:
    """Every board the board library lists, by index."""
    return [BoardInfo(index, name, device_id) for index, name, device_id in _tornavex.boards()]


def open(index: int) -> "Board":  # noqa: A001 - the module's own open(), as tornavex.open
    """Opens board ``index`` of :func:`boards`: ValueError when the library lists no such
    board, :class:`BoardError` when this process has it open already.

    Use it as a context manager: leaving it stops polling and any recording and sends
    nothing else to the board.
    """
    if isinstance(index, bool) or not isinstance(index, numbers.Integral):
        raise TypeError(f"board index {index!r}: a whole number")
    return Board(_tornavex._open(int(index)))


def _level(value: Union[str, float]) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"level {value!r}: a text or a number")
    return repr(float(value)) if not isinstance(value, numbers.Integral) else str(int(value))


class Board:
    """One board, as the console holds the board it shows.

    ``test()`` loads and starts it, and from then on a thread of the board's own polls it
    every 100 ms, as the console does: the samples go to any recording and wait for
    ``read()``. No event loop is needed, and no call holds the interpreter while it waits
    on the board, so other Python threads run meanwhile; Ctrl+C ends a wait cleanly.
    """

    def __init__(self, board: _tornavex._Board) -> None:
        self._board = board
        self._params = Params(_set=board.params)
        _open_boards.add(self)

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else (f"{self.rate:g} Hz" if self.rate else "not running")
        return f"<Board {self.index} {self.name!r} 0x{self.device_id:X}, {state}>"

    @property
    def index(self) -> int:
        """The board's index in :func:`boards`."""
        return int(self._board.index)

    @property
    def name(self) -> str:
        return str(self._board.name)

    @property
    def device_id(self) -> int:
        return int(self._board.device_id)

    @property
    def params(self) -> Params:
        """The parameter set the next test() or apply() sends; assigning copies a set in."""
        return self._params

    @params.setter
    def params(self, values: "Params | dict[str, object]") -> None:
        if isinstance(values, Params):
            self._board.params.assign(values._set)
        else:
            fresh = Params(values)  # type: ignore[arg-type]
            self._board.params.assign(fresh._set)

    @property
    def rate(self) -> Optional[float]:
        """The A/D rate in hertz the last test() set, or None before one or when refused."""
        rate = self._board.rate
        return None if rate is None else float(rate)

    @property
    def closed(self) -> bool:
        return bool(self._board.closed)

    @property
    def next_sample(self) -> int:
        """The index the next sample polled gets, counted from the last Test."""
        return int(self._board.next_sample)

    @property
    def read_index(self) -> int:
        """The index of the first sample the next read() returns, counted from the last Test:
        where an event's ``sample`` lies in what read() gives."""
        return int(self._board.read_index)

    @property
    def recording(self) -> Optional[str]:
        """The file a recording goes to, or None."""
        return self._board.recording

    def test(self, rate: float = 1000.0, start: Optional[int] = None) -> None:
        """Runs the Test sequence exactly, then polls.

        Two resets, the 56 words of ``params``, the A/D rate in hertz, the start command
        (``start``, or the set's), and nothing else. A rate that is not a finite positive
        number raises ValueError before anything is sent; one the board refuses raises
        :class:`BoardError` with the board's status (the sequence has run whole, and the
        board runs at a rate of its own). Every sample waiting for read() before is dropped.
        """
        self._board.test(float(rate), start)

    def read(self, seconds: Optional[float] = None, samples: Optional[int] = None) -> np.ndarray:
        """The sensor codes of both channels, every sample polled, in order.

        An ``int32`` array of shape (n, 2): all samples polled since the last read() (or
        the last Test) that no read took yet. With ``samples``, exactly that many, once they
        are there (the rest wait for the next read); with ``seconds``, after that much more
        polling. Raises :class:`BoardError` when no sample came for 10 s, and
        KeyboardInterrupt on Ctrl+C (what was polled then waits for the next read).
        """
        return self._board.read(samples=samples, seconds=seconds)

    def volts(self, seconds: Optional[float] = None, samples: Optional[int] = None) -> np.ndarray:
        """As :meth:`read`, in volts: each channel through its sensor conversion rows
        (gain and offset, as the last Test sent them). A ``float64`` array of shape (n, 2).
        """
        return self._board.volts(samples=samples, seconds=seconds)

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
    ) -> Spectrum:
        """The noise spectrum of one channel of the samples :meth:`read` would return (it
        takes them as read() does), at the rate the last Test set.

        ``segment`` samples per segment, a power of two from 256 to 2^20; ``window`` "hann",
        "flattop", "blackmanharris" or "rectangular"; levels in codes, or in volts through the
        channel's sensor conversion rows; the RMS within each (low, high) band in hertz.
        ValueError for fewer samples than one segment.
        """
        found = self._board.spectrum(samples, seconds, int(channel), int(segment), window, bool(volts),
                                     [(float(lo), float(hi)) for lo, hi in bands])
        return _spectrum(found, int(channel), bool(volts))

    def apply(self) -> List[str]:
        """Writes each row of ``params`` that differs from what the board holds, in row
        order, one live write each, and nothing else; polling goes on. Returns the rows'
        names. Raises :class:`BoardError` before the first test().
        """
        return list(self._board.apply())

    @property
    def events(self) -> List[Event]:
        """The live writes since the last Test (apply(), steps), with their samples."""
        return [Event(*e) for e in self._board.events()]

    @contextlib.contextmanager
    def record(self, path: Union[str, "os.PathLike[str]"]) -> Iterator[str]:
        """Records every sample polled meanwhile to a .csv, .wav or .flac file, with its
        NAME.json sidecar beside it, as the console's recording does.

        Leaving the block completes the file and the sidecar; a recording that could not
        be kept whole raises :class:`RecordError` then (or from the read() that meets it).
        """
        target = os.fspath(path)
        self._board.start_recording(target)
        try:
            yield target
        finally:
            self._board.stop_recording()

    def step(
        self,
        channel: int,
        low: Union[str, float],
        high: Union[str, float],
        dwell: float,
        edges: int,
        *,
        plant: Optional[Plant] = None,
    ) -> List[Edge]:
        """Steps one channel's reference row between two levels, one live write per dwell,
        and measures each edge beside the twin's prediction, as the console's step run does.

        ``channel`` 1 or 2; ``low`` and ``high`` read by the reference row's rule (codes at
        the default sensor gain); ``dwell`` in seconds per level; ``edges`` written, the
        first rising. The twin predicts with ``plant``, or else the simulated boards' own
        (the QUORLAN_SIM_PLANT_* settings). The row's word goes back on the board however
        the run ends: done, Ctrl+C (KeyboardInterrupt), or a board that stops answering
        (:class:`BoardError`, whose ``edges`` holds the edges measured).
        """
        plant_json = None if plant is None else json.dumps(plant.json)
        measured, failure = self._board.step(channel, _level(low), _level(high), float(dwell), int(edges), plant_json)
        result = [_edge(d) for d in measured]
        if failure is not None:
            error = _tornavex.BoardError(failure)
            error.status = None  # type: ignore[attr-defined]
            error.edges = result  # type: ignore[attr-defined]
            raise error
        return result

    def close(self) -> None:
        """Stops polling and any recording (raising :class:`RecordError` if it could not be
        kept whole), ending a step run with its row written back; sends nothing else.
        """
        self._board.close()


@atexit.register
def _close_all() -> None:
    # The poll threads must stop before the interpreter and the board library go.
    for board in list(_open_boards):
        try:
            board.close()
        except Exception:  # noqa: BLE001 - nothing is left to tell at exit
            pass
