"""identify, tune and run_limits: the plant, the loop tuned in the twin, a bench verdict."""

from __future__ import annotations

import json
import os
from typing import Iterable, Optional, Tuple, Union

from . import _tornavex
from ._board import Board
from ._params import Params
from ._results import Plant, Spectrum, Verdict, _plant, _spectrum, _verdict


def identify(recording: Union[str, "os.PathLike[str]"], channel: int = 1) -> Plant:
    """Identifies the plant from a recording of a step run (its sidecar lists the steps).

    Fits gain, resonance, damping and a whole number of samples of delay so that the twin
    reproduces the recorded edges, as ``tornavex-cli identify`` does. ValueError when the
    files can't be read or hold nothing to identify; the message says what.
    """
    return _plant(json.loads(_tornavex.identify(os.fspath(recording), int(channel))))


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
) -> Params:
    """Tunes one channel's Kp, Ki and Kd (and Kf with ``tune_kf``) in the twin with the plant.

    The fastest settling step whose phase margin (degrees), gain margin (dB) and overshoot
    (%) meet the targets, with the other rows as ``params`` has them, at ``rate`` hertz (the
    set's own by default). Returns a new set with the tuned rows; nothing is sent to a
    board. Raises :class:`TuneError` when no set meets the targets, and ValueError for a
    plant whose fit is poor unless ``accept_poor_fit``.
    """
    hz = params.rate if rate is None else float(rate)
    tuned = _tornavex.tune(
        json.dumps(plant.json),
        params._set,
        int(channel),
        hz,
        float(phase_margin),
        float(gain_margin),
        float(overshoot),
        bool(tune_kf),
        bool(accept_poor_fit),
    )
    return Params(_set=tuned)


def run_limits(
    board: Board,
    limits_path: Union[str, "os.PathLike[str]"],
    serial: str,
    operator: Optional[str] = None,
    records: Optional[str] = None,
    *,
    rate: Optional[float] = None,
) -> Verdict:
    """Runs a bench test by a limits file and judges it, as ``tornavex-cli test --limits``.

    Tests the board with its ``params`` at ``rate`` (the set's own by default), measures
    for the file's seconds and runs its step to the end, judges each measure and keeps the
    test record: in the local store and, when ``records`` (or TORNAVEX_RECORDS) names one,
    the shared store. A record that could not be kept raises :class:`RecordError` (its
    ``verdict`` attribute holds the verdict). A file that can't run raises ValueError before
    anything is sent.
    """
    result = _tornavex.run_limits(
        board._board, os.fspath(limits_path), serial, operator, records, None if rate is None else float(rate)
    )
    verdict = _verdict(result)
    if not result["kept"]:
        error = _tornavex.RecordError(result["kept_message"])
        error.status = None  # type: ignore[attr-defined]
        error.verdict = verdict  # type: ignore[attr-defined]
        raise error
    return verdict


def spectrum(
    recording: Union[str, "os.PathLike[str]"],
    channel: int = 1,
    *,
    segment: int = 4096,
    window: str = "hann",
    volts: bool = False,
    bands: Iterable[Tuple[float, float]] = (),
) -> Spectrum:
    """The noise spectrum of one channel of a recording, as ``tornavex-cli spectrum`` takes it:
    from 2000 samples after its last Test or live write (the loop settled) to its end, at its
    rate, through ``window`` in ``segment``-sample segments; levels in codes, or in volts
    through the channel's sensor conversion rows in force. ValueError when the files can't
    be read or hold fewer samples than one segment.
    """
    found = _tornavex.recording_spectrum(os.fspath(recording), int(channel), int(segment), window, bool(volts),
                                         [(float(lo), float(hi)) for lo, hi in bands])
    return _spectrum(found, int(channel), bool(volts))
