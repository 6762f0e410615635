"""What the module's tests share: tornavex-cli beside them, a scratch folder for each test,
and the records kept there rather than in the user's store.

The simulated boards read their QUORLAN_SIM_* settings once, at the library's first call: a
test file that needs a plant of its own sets them at its top, and the tornavex-cli runs it
starts inherit them.
"""

from __future__ import annotations

import csv
import json
import os
import pathlib
import subprocess
import sys
from typing import List

import numpy as np
import pytest

CLI = os.environ["TORNAVEX_CLI"]
SOURCE = pathlib.Path(os.environ["TORNAVEX_SOURCE"])


@pytest.fixture(autouse=True)
def scratch(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> pathlib.Path:
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("TORNAVEX_RECORDS_DIR", str(tmp_path / "records"))
    monkeypatch.delenv("TORNAVEX_RECORDS", raising=False)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    return tmp_path


def cli(*args: str, expect: int = 0) -> subprocess.CompletedProcess:
    """tornavex-cli with args, its exit code checked."""
    done = subprocess.run([CLI, *args], capture_output=True, text=True)
    assert done.returncode == expect, f"tornavex-cli {' '.join(args)} exited {done.returncode}:\n{done.stderr}"
    return done


def cli_json(*args: str, expect: int = 0) -> dict:
    return json.loads(cli(*args, "--json", expect=expect).stdout)


def csv_codes(path: pathlib.Path) -> np.ndarray:
    """ch1 and ch2 of a recording's CSV, as read() gives them."""
    with open(path, newline="") as f:
        rows = [r for r in csv.reader(f) if r and not r[0].startswith("#")]
    header, data = rows[0], rows[1:]
    columns = [header.index("ch1"), header.index("ch2")]
    return np.array([[int(r[c]) for c in columns] for r in data], dtype=np.int32)


def run_python(code: str, cwd: pathlib.Path, env_extra: "dict[str, str] | None" = None, timeout: float = 240) -> subprocess.CompletedProcess:
    """code in a fresh interpreter of its own, as a user's script runs."""
    env = dict(os.environ, **(env_extra or {}))
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def log_lines(path: pathlib.Path) -> List[List[str]]:
    if not path.exists():
        return []
    return [line.split() for line in path.read_text().splitlines()]
