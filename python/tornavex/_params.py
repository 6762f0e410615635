"""Params: a board's 56 parameter rows as the console's fields hold them."""

from __future__ import annotations

import numbers
import os
from collections.abc import MutableMapping
from typing import Iterator, List, Mapping, Optional, Union

from . import _tornavex

Key = Union[str, int]
Value = Union[str, int, float]

_NAMES: List[str] = list(_tornavex._ParamSet.names())


def _text(row: int, value: Value) -> str:
    # Numbers are written as Python writes them; the row's rule reads the text as typed.
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"row {row} \"{_NAMES[row]}\": a text or a number, not {type(value).__name__}")
    if row == 0:
        if not isinstance(value, numbers.Integral):
            raise TypeError(f"row 0 \"{_NAMES[0]}\" is hexadecimal: give it a whole number or a text")
        return format(int(value), "X")
    return repr(float(value)) if not isinstance(value, numbers.Integral) else str(int(value))


class Params(MutableMapping):  # type: ignore[type-arg]
    """A mapping from each row's name (e.g. ``"PID Control Kp1"``) to its text.

    Keys are the 56 row names in row order; a row's number (0 to 55) or its name in any case
    also finds it. Assigning a text (or a number) reads it by the console's rule for that
    row: it raises ValueError with the rule's message, and changes nothing, when it does
    not read. A Board's params are what its next test() or apply() sends.

    ``rate`` and ``start`` are the set's A/D rate in hertz and start command, as a
    parameter file keeps them.
    """

    def __init__(self, values: Optional[Mapping[Key, Value]] = None, *, _set: Optional[_tornavex._ParamSet] = None) -> None:
        self._set = _set if _set is not None else _tornavex._ParamSet()
        if values is not None:
            self.update(values)

    def _row(self, key: Key) -> int:
        return int(self._set.row(key))

    def __getitem__(self, key: Key) -> str:
        return str(self._set.text(self._row(key)))

    def __setitem__(self, key: Key, value: Value) -> None:
        row = self._row(key)
        self._set.set_text(row, _text(row, value))

    def __delitem__(self, key: Key) -> None:
        raise TypeError("a parameter set always has its 56 rows")

    def __iter__(self) -> Iterator[str]:
        return iter(_NAMES)

    def __len__(self) -> int:
        return len(_NAMES)

    def __contains__(self, key: object) -> bool:
        try:
            self._row(key)  # type: ignore[arg-type]
        except (KeyError, TypeError):
            return False
        return True

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Params):
            return bool(self._set.equals(other._set))
        return NotImplemented

    def __repr__(self) -> str:
        changed = self.differing(Params())
        return f"<Params rate={self.rate:g} Hz, rows differing from the defaults: {changed}>"

    def words(self) -> List[int]:
        """The 56 words a Test sends, in row order."""
        return list(self._set.words())

    def word(self, key: Key) -> int:
        """The word of one row."""
        return int(self._set.word(self._row(key)))

    def load(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Replaces every row, the rate and the start command by a parameter file's.

        The file is checked whole first; a file that does not load (ValueError) changes
        nothing.
        """
        self._set.load(os.fspath(path))

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the set as a parameter file (atomically); OSError when it cannot."""
        self._set.save(os.fspath(path))

    def copy(self) -> "Params":
        """A set of its own with the same rows, rate and start command."""
        return Params(_set=self._set.copy())

    def differing(self, other: "Params") -> List[str]:
        """The rows whose words differ from other's, in row order."""
        return list(self._set.differing(other._set))

    @property
    def rate(self) -> float:
        """The set's A/D rate in hertz."""
        return float(self._set.rate)

    @rate.setter
    def rate(self, hz: float) -> None:
        text = repr(float(hz))
        self._set.rate = text[:-2] if text.endswith(".0") else text

    @property
    def start(self) -> int:
        """The set's A/D start command."""
        return int(self._set.start, 16)

    @start.setter
    def start(self, command: int) -> None:
        if isinstance(command, bool) or not isinstance(command, numbers.Integral) or not 0 <= command <= 0xFFFFFFFF:
            raise ValueError(f"start {command!r}: not a 32-bit command")
        self._set.start = format(int(command), "X")
