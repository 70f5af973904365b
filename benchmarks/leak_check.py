"""Leak check: every class through build, queries, attribute reads and writes, save and load,
and the error paths of each, for thousands of rounds on small corpora.

A round leaves nothing behind, so once the allocators have warmed up the resident size
stays flat. The script prints RSS after the warm-up, after 1,000 and after 5,000 rounds
(after a collection and a heap trim each time) and fails when the last two differ by 5% or
more.

    nice -n 10 python benchmarks/leak_check.py            # about a minute or two
    nice -n 10 python benchmarks/leak_check.py --rounds 500,2000 --warmup 100
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memtools import MB, rss_bytes, trim  # noqa: E402

import rankvale  # noqa: E402

SINGLE_FIELD = ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T"]
PARAMETERS = {
    "Base": (), "TFIDF": (), "BM25": ("k", "b"), "BM11": ("k",), "BM15": ("k",),
    "BM25L": ("k", "b", "delta"), "BM25Plus": ("k", "b", "delta"),
    "BM25T": ("k", "b", "eps", "max_iter", "optk_set"),
    "BM25F": ("k", "b", "w", "field_avgdl", "field_dl", "total_df", "field_freq"),
}
COMMON = ("doc_n", "avgdl", "dl", "df", "idf", "tf", "freq")
SET_TF = {
    "TFIDF": (), "BM25": (1.2, 0.7), "BM11": (1.1,), "BM15": (0.9,),
    "BM25L": (1.2, 0.7, 0.5), "BM25Plus": (1.2, 0.7, 0.5), "BM25T": (1.2, 0.7, 0.05, 50),
    "BM25F": (2, 1.2, [0.7, 0.8], [2.0, 1.0]),
}


def corpora(count, docs=30, terms=60, seed=11):
    """A few small corpora; each round takes the next, so tables change size and terms."""
    rng = random.Random(seed)
    vocab = ["t%d" % i for i in range(terms)] + ["", "d\u00e9j\u00e0", "x" * 40]
    out = []
    for _ in range(count):
        out.append([[rng.choice(vocab) for _ in range(rng.randint(0, 12))] for _ in range(docs)])
    return out


def expect(error, call):
    try:
        call()
    except error:
        return
    raise AssertionError("%r did not raise %s" % (call, error.__name__))


def one_class(name, corpus, folder):
    fields = [[d[:2] for d in corpus], corpus] if name == "BM25F" else corpus
    queries = [corpus[0][:3], ["t1", "t2", "zz"], [], corpus[-1]]
    m = getattr(rankvale, name)()
    if name == "Base":
        m.init(corpus)
        m.set_idf()
        m.tf = {t: [0.5] * len(corpus) for t in m.df}
    else:
        m.set_model(fields)
    # queries
    m.get_scores(queries)
    m.get_topk(queries, 5)
    if name == "BM25F":
        m.get_topk_docs(queries, [{"id": str(i)} for i in range(len(corpus))], 3)
    else:
        m.get_topk_docs(queries, ["text %d" % i for i in range(len(corpus))], 3)
    # attribute reads, and every value written back
    for attr in COMMON + PARAMETERS[name]:
        value = getattr(m, attr)
        setattr(m, attr, value)
    if name != "Base":
        m.set_tf(*SET_TF[name])
        m.set_idf()
    if name == "BM25T":
        m.compute_optimal_k("t1", 1.5, 0.3, 0.01, 100)
    # files
    path = os.path.join(folder, name)
    m.save_model(path)
    loaded = getattr(rankvale, name)()
    loaded.load_model(path)  # a plain Base loads nothing
    loaded.get_topk(queries, min(2, loaded.doc_n))
    m.save_corpus(path + ".c", ["text %d" % i for i in range(len(corpus))])
    m.load_corpus(path + ".c")

    # error paths: each must free what it had built when it gave up
    expect(IndexError, lambda: m.get_topk(queries, len(corpus) + 1))
    expect(TypeError, lambda: m.get_scores([["a", None]]))
    expect(TypeError, lambda: setattr(m, "tf", {"a": [1.0, "x"]}))
    expect(TypeError, lambda: setattr(m, "freq", [{"a": 1}, {"b": -1}]))
    if name != "Base":
        with open(path + ".bad", "wb") as f:
            f.write(open(path, "rb").read()[:-7])
        expect(Exception, lambda: loaded.load_model(path + ".bad"))
        expect(KeyError, lambda: loaded.load_model(path + ".c"))
    short = getattr(rankvale, name)()
    short.tf = {"t1": [1.0]}
    short.doc_n = 5
    expect(IndexError, lambda: short.get_scores([["t1"]]))
    bad = getattr(rankvale, name)()
    bad.init([[b"\xff", "a"], [b"\xfe"]])
    expect(UnicodeDecodeError, lambda: bad.df)
    expect(UnicodeDecodeError, lambda: bad.freq)
    if name in SINGLE_FIELD:
        short.dl = [1]
        expect(IndexError, lambda: short.set_tf(*SET_TF[name]))
        bad.set_idf()
        bad.tf = {b"\xff": [1.0, 2.0]}
        expect(UnicodeDecodeError, lambda: bad.save_model(path + ".u"))


def run_rounds(count, start, pool, folder, names):
    for r in range(start, start + count):
        corpus = pool[r % len(pool)]
        for name in names:
            one_class(name, corpus, folder)


def rss_mb():
    trim()
    return rss_bytes() / MB


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--warmup", type=int, default=200)
    parser.add_argument("--rounds", default="1000,5000",
                        help="the two round counts compared (default 1000,5000)")
    args = parser.parse_args()
    first, second = (int(x) for x in args.rounds.split(","))
    names = ["Base"] + SINGLE_FIELD + ["BM25F"]
    pool = corpora(16)
    print("rankvale from %s" % rankvale.__file__)
    with tempfile.TemporaryDirectory() as folder:
        started = time.perf_counter()
        run_rounds(args.warmup, 0, pool, folder, names)
        warm = rss_mb()
        print("RSS after %5d warm-up rounds: %8.1f MB" % (args.warmup, warm))
        run_rounds(first, args.warmup, pool, folder, names)
        at_first = rss_mb()
        print("RSS after %5d rounds:         %8.1f MB" % (first, at_first))
        run_rounds(second - first, args.warmup + first, pool, folder, names)
        at_second = rss_mb()
        print("RSS after %5d rounds:         %8.1f MB" % (second, at_second))
        elapsed = time.perf_counter() - started
    growth = (at_second - at_first) / at_first
    print("growth from %d to %d rounds: %+.2f%% (%d classes a round, %.0f s)"
          % (first, second, 100 * growth, len(names), elapsed))
    if abs(growth) >= 0.05:
        print("FAIL: resident size moved by 5% or more")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
