#!/usr/bin/env python3
"""Search the docstrings of Python's standard library with rankvale.

Every Python installation carries a real corpus: the docstrings of its
standard library. This example imports the public stdlib modules, makes one
document per documented module, class, function and method (a few thousand
in all), tokenizes them with a small tokenizer of its own, indexes them with
a rankvale model and prints the best matches for a query.

    python examples/search.py "open a file for reading"
    python examples/search.py --model bm25f -k 5 "parse command line options"
    python examples/search.py          # runs a few built-in queries

rankvale ranks pre-tokenized text: everything about words (case, splitting,
stop words) is decided here, in tokenize().
"""

from __future__ import annotations

import argparse
import contextlib
import importlib
import inspect
import io
import os
import pkgutil
import re
import sys
import sysconfig
import time
import types
import warnings
from typing import Iterator, NamedTuple

import rankvale

QUERIES = [
    "open a file for reading",
    "parse command line arguments",
    "sort a list in place",
    "current date and time",
    "compress data with gzip",
    "send an email message",
]

# Modules whose import has side effects (a browser, a poem, a GUI toolkit) or
# that would flood the index with test code, codec boilerplate or deprecated
# copies of other modules.
SKIP_MODULES = {
    "antigravity", "this", "idlelib", "tkinter", "turtle", "turtledemo",
    "test", "tests", "lib2to3", "encodings", "pydoc_data", "ensurepip",
    "distutils", "xxlimited", "xxlimited_35", "xxsubtype",
    "posix", "nt",  # os re-exports them; index os.open rather than posix.open
}

# Words too common in docstrings to tell documents apart.
STOP_WORDS = frozenset("""
    a an and are as at be been but by can do does for from has have if in into
    is it its may must no not of on or should so such than that the their then
    there these this those to was were when which will with would you your
""".split())

WORD = re.compile(r"[^\W\d_]+")
# Splits identifiers such as TextIOWrapper or getLogger into their words.
CAMEL = re.compile(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+")


def tokenize(text: str) -> list[str]:
    tokens = []
    for word in WORD.findall(text):
        parts = CAMEL.findall(word) if word.isascii() else [word]
        for part in parts:
            token = part.lower()
            if len(token) > 1 and token not in STOP_WORDS:
                tokens.append(token)
    return tokens


class Entry(NamedTuple):
    name: str  # qualified name, e.g. "json.loads"
    doc: str

    @property
    def summary(self) -> str:
        return self.doc.lstrip().split("\n", 1)[0].strip()


def skipped(name: str) -> bool:
    return name.startswith("_") or name in SKIP_MODULES or name.endswith("_test")


def stdlib_module_names() -> list[str]:
    names = getattr(sys, "stdlib_module_names", None)
    if names is None:  # Python 3.9
        stdlib = sysconfig.get_paths()["stdlib"]
        names = {m.name for m in pkgutil.iter_modules([stdlib])} | set(sys.builtin_module_names)
    return sorted(n for n in names if not skipped(n))


def quiet_import(name: str) -> types.ModuleType | None:
    # Some modules warn or print when imported; none of that belongs in the output.
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()), \
            contextlib.redirect_stderr(io.StringIO()):
        warnings.simplefilter("ignore")
        try:
            return importlib.import_module(name)
        except (Exception, SystemExit):  # missing on this platform, or unhappy here
            return None


def with_submodules(module: types.ModuleType) -> Iterator[types.ModuleType]:
    yield module
    # iter_modules only lists a package's contents; nothing skipped is imported.
    for info in pkgutil.iter_modules(getattr(module, "__path__", [])):
        if not skipped(info.name):
            sub = quiet_import(f"{module.__name__}.{info.name}")
            if sub is not None:
                yield from with_submodules(sub)


def public_modules() -> Iterator[types.ModuleType]:
    for name in stdlib_module_names():
        module = quiet_import(name)
        if module is not None:
            yield from with_submodules(module)


def own_doc(obj: object) -> str:
    doc = getattr(obj, "__doc__", None)
    return inspect.cleandoc(doc) if isinstance(doc, str) else ""


def members(module: types.ModuleType) -> Iterator[tuple[str, object, bool]]:
    """(qualified name, object, defined here?) of a module's public API."""
    yield module.__name__, module, True
    for attr, obj in list(vars(module).items()):
        if attr.startswith("_") or not (inspect.isclass(obj) or inspect.isroutine(obj)):
            continue
        home = getattr(obj, "__module__", None) == module.__name__
        yield f"{module.__name__}.{attr}", obj, home
        if inspect.isclass(obj):
            for meth, member in list(vars(obj).items()):
                if isinstance(member, (classmethod, staticmethod)):
                    member = member.__func__
                if not meth.startswith("_") and (inspect.isroutine(member) or isinstance(member, property)):
                    yield f"{module.__name__}.{attr}.{meth}", member, home


def collect() -> list[Entry]:
    """One entry per documented public module, class, function and method."""
    entries: list[Entry] = []
    # The same object is often reachable under several names (io.open is
    # builtins.open, tarfile.open is TarFile.open): index it once, named after
    # the module that defines it when that module is seen.
    seen: dict[int, int] = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # typing.io warns even when its __doc__ is read
        for module in public_modules():
            for name, obj, home in members(module):
                doc = own_doc(obj)
                if not doc:
                    continue
                key = id(getattr(obj, "__func__", obj))
                if key not in seen:
                    seen[key] = len(entries)
                    entries.append(Entry(name, doc))
                elif home:
                    entries[seen[key]] = Entry(name, doc)
    return entries


MODELS = {
    "bm25": rankvale.BM25,
    "tfidf": rankvale.TFIDF,
    "bm11": rankvale.BM11,
    "bm15": rankvale.BM15,
    "bm25l": rankvale.BM25L,
    "bm25plus": rankvale.BM25Plus,
    "bm25t": rankvale.BM25T,
    "bm25f": rankvale.BM25F,
}


# Docstrings run from one word to a thousand (ten is typical), and some of the
# longest belong to the most used functions (open, json.dumps, subprocess.Popen).
# Full length normalisation (b = 0.75) buries them, so docstrings get a mild one.
DOC_B = 0.3


def name_words(name: str) -> str:
    return " ".join(name.split("."))


def build(model_name: str, entries: list[Entry]) -> tuple[rankvale.Base, float]:
    """The model built over the entries, and the seconds its set_model took."""
    model = MODELS[model_name]()
    if isinstance(model, rankvale.BM25F):
        # Two fields: the words of the qualified name, weighted three times,
        # and the docstring.
        fields = [[tokenize(name_words(e.name)) for e in entries], [tokenize(e.doc) for e in entries]]
        start = time.perf_counter()
        model.set_model(fields, k=1.5, b=[0.75, DOC_B], w=[3.0, 1.0])
        return model, time.perf_counter() - start
    # One field: the name's words followed by the docstring.
    corpus = [tokenize(name_words(e.name) + "\n" + e.doc) for e in entries]
    start = time.perf_counter()
    if isinstance(model, (rankvale.BM25, rankvale.BM25L, rankvale.BM25Plus, rankvale.BM25T)):
        model.set_model(corpus, b=DOC_B)
    elif isinstance(model, (rankvale.TFIDF, rankvale.BM11, rankvale.BM15)):
        model.set_model(corpus)  # no b: no length normalisation, or a fixed one
    return model, time.perf_counter() - start


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("query", nargs="*", help="words to search for (default: a few examples)")
    parser.add_argument("--model", choices=MODELS, default="bm25", help="ranking model (default: bm25)")
    parser.add_argument("-k", type=int, default=5, help="results per query (default: 5)")
    args = parser.parse_args(argv)
    queries = [" ".join(args.query)] if args.query else QUERIES

    start = time.perf_counter()
    entries = collect()
    collected = time.perf_counter()
    model, set_model_time = build(args.model, entries)
    indexed = time.perf_counter()

    n = max(0, min(args.k, model.doc_n))
    tokens = [tokenize(q) for q in queries]
    scores, ids = model.get_topk(tokens, n=n)
    if isinstance(model, rankvale.BM25F):
        # BM25F can hand back the caller's own records for the best documents.
        records = [{"name": e.name, "summary": e.summary} for e in entries]
        found = model.get_topk_docs(tokens, records, n=n)
    else:
        found = [[{"name": entries[i].name, "summary": entries[i].summary} for i in row]
                 for row in ids]
    searched = time.perf_counter()

    print(f"{len(entries)} docstrings collected in {collected - start:.2f} s, "
          f"tokenized and indexed in {indexed - collected:.2f} s "
          f"({type(model).__name__}.set_model: {set_model_time:.2f} s), "
          f"{len(queries)} {'query' if len(queries) == 1 else 'queries'} answered "
          f"in {searched - indexed:.3f} s")
    width = max((len(r["name"]) for row in found for r in row), default=0)
    for query, row_scores, row in zip(queries, scores, found):
        print(f"\n{query!r}")
        for rank, (score, record) in enumerate(zip(row_scores, row), 1):
            summary = record["summary"]
            if len(summary) > 72:
                summary = summary[:69] + "..."
            print(f"{rank:3}. {score:7.3f}  {record['name']:<{width}}  {summary}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:  # piped into head: stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
