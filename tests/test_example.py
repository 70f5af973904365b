"""The search example runs end to end on the standard library's docstrings."""

import inspect
import math
import re
import subprocess
import sys
from pathlib import Path

import pytest

SEARCH = Path(__file__).resolve().parent.parent / "examples" / "search.py"
RESULT = re.compile(r"^\s*(\d+)\.\s+(\S+)\s+(\S+)\s+(.*)$")
MODELS = ["bm25", "tfidf", "bm11", "bm15", "bm25l", "bm25plus", "bm25t", "bm25f"]
# The built-in open, whatever module the running Python files it under.
OPEN_SUMMARY = inspect.cleandoc(open.__doc__ or "").splitlines()[0]


def search(*args: str) -> dict[str, list[tuple[float, str, str]]]:
    """Runs the example; returns per query its (score, name, summary) rows."""
    proc = subprocess.run(
        [sys.executable, str(SEARCH), *args], capture_output=True, text=True, timeout=300
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    results: dict[str, list[tuple[float, str, str]]] = {}
    rows: list[tuple[float, str, str]] = []
    for line in proc.stdout.splitlines():
        if line.startswith("'"):
            rows = results.setdefault(line.strip("'"), [])
        elif RESULT.match(line):
            rank, score, name, summary = RESULT.match(line).groups()
            assert int(rank) == len(rows) + 1
            rows.append((float(score), name, summary))
    return results


@pytest.mark.parametrize("model", MODELS)
def test_every_model_ranks_a_query(model):
    results = search("--model", model, "-k", "10", "open", "a", "file", "for", "reading")
    assert list(results) == ["open a file for reading"]
    rows = results["open a file for reading"]
    assert len(rows) == 10
    scores = [score for score, _, _ in rows]
    assert all(math.isfinite(s) for s in scores)
    assert scores == sorted(scores, reverse=True)
    assert len({name for _, name, _ in rows}) == 10
    if model in ("bm25", "bm25f"):
        assert OPEN_SUMMARY in [summary for _, _, summary in rows], rows


def test_builtin_queries():
    results = search("-k", "3")
    assert len(results) >= 3
    for query, rows in results.items():
        assert len(rows) == 3, query
        assert rows[0][0] > 0.0, query
    # Each built-in query finds something from the module that answers it.
    assert any(name.startswith("gzip.") for _, name, _ in results["compress data with gzip"])
    assert any(name.startswith("datetime.") for _, name, _ in results["current date and time"])
