#!/usr/bin/env python3
"""rankvale against peer BM25 libraries, on the same synthetic corpora, in one run.

For each corpus size and each installed library this measures:
  build    model construction from the same list[list[str]] (the corpus is
           generated once; every library gets the very same lists)
  top-10   one batch of --queries queries, single thread
  scores   full score vectors for --score-queries queries
  peak     peak RSS of the build alone, in a child process per library that
           only generates the corpus and builds (see memtools.py), plus the
           RSS the built model keeps afterwards
Times are taken both as wall clock and as process CPU time; every library
runs single-threaded, so on a machine shared with other work the CPU time is
the better stand-in for idle-machine wall time.

How each library is driven (the way a user with pre-tokenized text would):
  rankvale     BM25().set_model(corpus, k=1.5, b=0.75); get_topk(queries, 10)
               on the whole batch; get_scores in chunks of at most 10M scores
               per call (the result is a list of Python floats).
  bm25s        BM25(k1=1.5, b=0.75, backend="numpy"|"numba").index(corpus):
               given lists of str, index() itself builds its vocabulary dict
               and the id lists, so that conversion is part of the build time.
               retrieve(queries, k=10, n_threads=0) is its single-thread path;
               get_scores takes one query at a time (float32 numpy arrays).
               The numba JIT is compiled on a tiny corpus first and excluded
               from the timings (reported separately as "jit warm-up").
  rank_bm25    BM25Okapi(corpus, k1=1.5, b=0.75); per query get_scores, then
               np.argsort(scores)[::-1][:10] as its own get_top_n does. Its
               scoring is O(N) Python per query token, so above
               --rank-bm25-full-docs it is timed on a reduced query count and
               the per-query time is extrapolated (marked "*"); above
               --rank-bm25-max-docs it is skipped.

bm25s's default "lucene" variant ranks by the same function as rankvale's BM25
(idf ln(1 + (N - df + 0.5)/(df + 0.5)), tf without the (k1 + 1) factor, which
is a constant scale), so its top-10 should agree with rankvale's except for
float32 rounding and ties; rank_bm25's BM25Okapi uses another idf. The
"agree" column is the mean top-10 overlap with the reference library
(rankvale, or the first library run when rankvale is missing).

Example:
  nice -n 10 python benchmarks/compare.py --sizes 10k,100k
  nice -n 10 python benchmarks/compare.py --sizes 1M --libs rankvale,bm25s
"""

from __future__ import annotations

import os

# Single-thread comparison: keep native thread pools at one thread.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
             "NUMBA_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse
import gc
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import numpy as np  # noqa: E402

import memtools  # noqa: E402
from synthetic import SyntheticCorpus, count_postings, get_preset  # noqa: E402

K1, B = 1.5, 0.75
SCORE_CHUNK_FLOATS = 10_000_000


class Adapter:
    name = ""
    dist = ""
    reduced = False  # set when the last budget was cut below the request

    def check(self):
        """None when usable, else the reason it is skipped."""
        raise NotImplementedError

    def version(self) -> str:
        return memtools.version_of(self.dist)

    def warmup(self) -> float:
        return 0.0

    def budget(self, n_docs: int, wanted: int) -> int:
        return wanted

    def build(self, corpus):
        raise NotImplementedError

    def topk(self, model, queries, k):
        raise NotImplementedError

    def scores(self, model, queries, n_docs):
        raise NotImplementedError


class Rankvale(Adapter):
    name = dist = "rankvale"

    def check(self):
        try:
            import rankvale
        except ImportError as e:
            return f"not importable ({e})"
        if not hasattr(rankvale, "BM25"):
            return "module has no BM25 class yet"
        self.mod = rankvale
        return None

    def build(self, corpus):
        m = self.mod.BM25()
        m.set_model(corpus, k=K1, b=B)
        return m

    def topk(self, model, queries, k):
        _, idx = model.get_topk(queries, k)
        return idx

    def scores(self, model, queries, n_docs):
        chunk = max(1, SCORE_CHUNK_FLOATS // max(1, n_docs))
        for i in range(0, len(queries), chunk):
            model.get_scores(queries[i:i + chunk])


class Bm25s(Adapter):
    dist = "bm25s"

    def __init__(self, backend):
        self.backend = backend
        self.name = "bm25s" if backend == "numpy" else f"bm25s-{backend}"

    def check(self):
        try:
            import bm25s
        except ImportError as e:
            return f"not importable ({e})"
        if self.backend == "numba":
            try:
                import numba  # noqa: F401
            except ImportError as e:
                return f"numba not importable ({e})"
        self.mod = bm25s
        return None

    def version(self):
        v = memtools.version_of("bm25s")
        if self.backend == "numba":
            v += f" (numba {memtools.version_of('numba')})"
        return v

    def warmup(self):
        if self.backend != "numba":
            return 0.0
        t0 = time.perf_counter()
        tiny = [["a", "b"], ["b", "c"], ["c", "a", "a"]]
        r = self.build(tiny)
        r.retrieve([["a"], ["b", "c"]], k=2, n_threads=0, show_progress=False)
        r.get_scores(["a", "c"])
        return time.perf_counter() - t0

    def build(self, corpus):
        r = self.mod.BM25(k1=K1, b=B, backend=self.backend)
        r.index(corpus, show_progress=False)
        return r

    def topk(self, model, queries, k):
        docs, _ = model.retrieve(queries, k=k, n_threads=0, show_progress=False)
        return docs

    def scores(self, model, queries, n_docs):
        for q in queries:
            model.get_scores(q)


class RankBm25(Adapter):
    name = "rank_bm25"
    dist = "rank-bm25"
    full_docs = 10_000

    def check(self):
        try:
            from rank_bm25 import BM25Okapi
        except ImportError as e:
            return f"not importable ({e})"
        self.cls = BM25Okapi
        return None

    def budget(self, n_docs, wanted):
        if n_docs <= self.full_docs:
            self.reduced = False
            return wanted
        n = max(5, wanted * self.full_docs // n_docs)
        self.reduced = n < wanted
        return min(n, wanted)

    def build(self, corpus):
        return self.cls(corpus, k1=K1, b=B)

    def topk(self, model, queries, k):
        return [np.argsort(model.get_scores(q))[::-1][:k] for q in queries]

    def scores(self, model, queries, n_docs):
        for q in queries:
            model.get_scores(q)


class Clock:
    """Wall and process CPU time. On a shared, loaded machine the CPU time of
    single-threaded work is what the wall time would be on an idle one."""

    def __init__(self):
        self.wall, self.cpu = time.perf_counter(), time.process_time()

    def read(self):
        return time.perf_counter() - self.wall, time.process_time() - self.cpu


def adapters():
    return {a.name: a for a in (Rankvale(), Bm25s("numpy"), Bm25s("numba"), RankBm25())}


def overlap(a, b, k) -> float:
    n = min(len(a), len(b))
    if n == 0:
        return float("nan")
    return sum(len(set(map(int, a[i][:k])) & set(map(int, b[i][:k]))) for i in range(n)) / (n * k)


def rss_child(lib: str, preset: str) -> None:
    """Child process: generate the corpus, then build once under a PeakProbe."""
    ad = adapters()[lib]
    reason = ad.check()
    if reason:
        memtools.emit({"error": reason})
        return
    ad.warmup()
    gen = SyntheticCorpus(get_preset(preset))
    corpus = gen.corpus()
    del gen
    with memtools.PeakProbe() as probe:
        model = ad.build(corpus)
    out = probe.result()
    out["lib"] = lib
    memtools.emit(out)
    del model


def run_size(preset_name, libs, args, machine_json):
    preset = get_preset(preset_name)
    gen = SyntheticCorpus(preset)
    corpus = gen.corpus()
    queries = gen.queries(args.queries)
    score_queries = gen.queries(args.score_queries, seed=777)
    st = gen.stats()
    st["postings"] = count_postings(corpus)
    n_docs = st["docs"]
    del gen
    memtools.trim()
    print(f"\n== {preset.name}: {n_docs:,} docs, {st['tokens']:,} tokens, "
          f"{st['vocab_used']:,} terms, {st['postings']:,} postings "
          f"(generated in {st['gen_seconds']:.1f}s); top-{args.k} batch of "
          f"{len(queries)} queries, scores for {len(score_queries)}; "
          f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores", flush=True)

    rows = {}
    ref_name, ref_topk = None, None
    for ad in libs:
        if ad.name == "rank_bm25" and n_docs > args.rank_bm25_max_docs:
            rows[ad.name] = {"skipped": f"> {args.rank_bm25_max_docs:,} docs (--rank-bm25-max-docs)"}
            continue
        row = {"version": ad.version()}
        try:
            row["jit_warmup_s"] = ad.warmup()
            gc.collect()
            clock = Clock()
            model = ad.build(corpus)
            row["build_wall_s"], row["build_cpu_s"] = clock.read()

            nq = ad.budget(n_docs, len(queries))
            row["topk_reduced"] = ad.reduced
            row["topk_n"] = nq
            best = (float("inf"), float("inf"))
            for _ in range(args.repeat):
                clock = Clock()
                top = ad.topk(model, queries[:nq], args.k)
                best = min(best, clock.read(), key=lambda t: t[0])
            row["topk_wall_ms_per_q"], row["topk_cpu_ms_per_q"] = (1e3 * t / nq for t in best)

            ns = ad.budget(n_docs, len(score_queries))
            row["scores_reduced"] = ad.reduced
            row["scores_n"] = ns
            best = (float("inf"), float("inf"))
            for _ in range(args.repeat):
                clock = Clock()
                ad.scores(model, score_queries[:ns], n_docs)
                best = min(best, clock.read(), key=lambda t: t[0])
            row["scores_wall_ms_per_q"], row["scores_cpu_ms_per_q"] = (1e3 * t / ns for t in best)

            top = [list(map(int, r)) for r in top]
            if ref_topk is None:
                ref_name, ref_topk = ad.name, top
                row["agree"] = 1.0
            else:
                row["agree"] = overlap(ref_topk, top, args.k)
            del model, top
        except Exception as e:  # a failing library must not sink the others
            row["error"] = f"{type(e).__name__}: {e}"
        memtools.trim()
        rows[ad.name] = row
        print(f"   {ad.name}: " + ", ".join(
            f"{k}={v:.4g}" if isinstance(v, float) else f"{k}={v}" for k, v in row.items()),
            flush=True)

    if not args.no_rss:
        for ad in libs:
            row = rows.get(ad.name, {})
            if "skipped" in row or "error" in row:
                continue
            res = memtools.run_child([__file__, "--rss-child", ad.name, preset.name],
                                     timeout=args.child_timeout)
            if "error" in res:
                row["rss_error"] = res["error"]
            else:
                row["peak_mb"] = res["peak_delta"] / memtools.MB
                row["kept_mb"] = res["retained"] / memtools.MB
                row["base_mb"] = res["rss_before"] / memtools.MB
                row["peak_exact"] = res["reset_ok"]
                row["child_build_s"] = res["seconds"]
            print(f"   rss {ad.name}: {res}", flush=True)

    load = os.getloadavg()[0]
    if load > (os.cpu_count() or 1):
        print(f"   note: load average {load:.2f} exceeds the core count; wall times are "
              f"inflated, compare the CPU-time table")
    print_table(preset.name, st, rows, ref_name, args)
    return {"preset": preset.name, "stats": st, "results": rows, "reference": ref_name}


def _ratio(row, ref, key):
    if ref is None or key not in row or key not in ref or not ref[key]:
        return "n/a"
    return f"{row[key] / ref[key]:.2f}"


def print_table(name, st, rows, ref_name, args):
    clocks = ["cpu", "wall"] if args.clock == "both" else [args.clock]
    for clock in clocks:
        _print_table(name, rows, ref_name, args, clock)


def _print_table(name, rows, ref_name, args, clock):
    b_key, t_key, s_key = (f"build_{clock}_s", f"topk_{clock}_ms_per_q",
                           f"scores_{clock}_ms_per_q")
    rv = rows.get("rankvale")
    rv = rv if rv and b_key in rv else None
    head = (f"{'library':<12} {'build s':>9} {'x':>6} {'top10 ms/q':>11} {'x':>6} "
            f"{'batch s':>8} {'scores ms/q':>12} {'x':>6} {'peak MB':>9} {'x':>6} "
            f"{'kept MB':>8} {'agree':>6}")
    what = ("process CPU time (single thread: the wall time of an idle machine)"
            if clock == "cpu" else "wall-clock time")
    print(f"\n{name}, {what}; x = peer / rankvale; peak = RSS high-water of the "
          f"build above the post-generation baseline; kept = RSS the model keeps")
    print(head)
    print("-" * len(head))
    notes = []
    for lib, row in rows.items():
        if "skipped" in row or "error" in row:
            print(f"{lib:<12} {row.get('skipped') or row.get('error')}")
            continue
        star_t = "*" if row.get("topk_reduced") else " "
        star_s = "*" if row.get("scores_reduced") else " "
        if star_t == "*" or star_s == "*":
            notes.append(f"* {lib}: per-query times from {row['topk_n']} top-{args.k} and "
                         f"{row['scores_n']} score queries; batch time extrapolated")
        if row.get("jit_warmup_s", 0) > 0.05:
            notes.append(f"{lib}: jit warm-up {row['jit_warmup_s']:.1f}s wall, excluded")
        if "rss_error" in row:
            notes.append(f"{lib}: rss child failed: {row['rss_error']}")
        elif "peak_mb" in row and not row.get("peak_exact"):
            notes.append(f"{lib}: peak RSS is a lower bound (high-water reset unavailable)")
        peak = f"{row['peak_mb']:.1f}" if "peak_mb" in row else "n/a"
        kept = f"{row['kept_mb']:.1f}" if "kept_mb" in row else "n/a"
        batch_s = row[t_key] * args.queries / 1e3
        print(f"{lib:<12} {row[b_key]:>9.3f} {_ratio(row, rv, b_key):>6} "
              f"{row[t_key]:>10.3f}{star_t} {_ratio(row, rv, t_key):>6} "
              f"{batch_s:>8.2f} "
              f"{row[s_key]:>11.3f}{star_s} {_ratio(row, rv, s_key):>6} "
              f"{peak:>9} {_ratio(row, rv, 'peak_mb'):>6} {kept:>8} {row['agree']:>6.3f}")
    if ref_name and ref_name != "rankvale":
        notes.append(f"agree: top-{args.k} overlap with {ref_name} (rankvale not run)")
    for n in notes:
        print("  " + n)
    sys.stdout.flush()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--sizes", default="10k,100k", help="presets: 10k,100k,1M (default 10k,100k)")
    ap.add_argument("--libs", default="rankvale,bm25s,bm25s-numba,rank_bm25",
                    help="comma list of rankvale,bm25s,bm25s-numba,rank_bm25")
    ap.add_argument("--queries", type=int, default=1000, help="top-k batch size (default 1000)")
    ap.add_argument("--score-queries", type=int, default=100,
                    help="queries whose full score vectors are computed (default 100)")
    ap.add_argument("--k", type=int, default=10, help="top-k depth (default 10)")
    ap.add_argument("--repeat", type=int, default=1, help="query timings: best of N (default 1)")
    ap.add_argument("--clock", choices=["cpu", "wall", "both"], default="both",
                    help="times shown in the tables (default both; JSON holds both)")
    ap.add_argument("--no-rss", action="store_true", help="skip the peak-RSS child processes")
    ap.add_argument("--rank-bm25-full-docs", type=int, default=10_000,
                    help="above this many docs rank_bm25 runs a reduced query count")
    ap.add_argument("--rank-bm25-max-docs", type=int, default=100_000,
                    help="above this many docs rank_bm25 is skipped")
    ap.add_argument("--child-timeout", type=float, default=900.0)
    ap.add_argument("--json", help="also write all results to this file")
    ap.add_argument("--rss-child", nargs=2, metavar=("LIB", "PRESET"), help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    if args.rss_child:
        rss_child(*args.rss_child)
        return

    RankBm25.full_docs = args.rank_bm25_full_docs
    known = adapters()
    libs = []
    machine = memtools.machine_info()
    print(memtools.fmt_machine(machine))
    print(f"numpy {np.__version__}")
    for name in [s.strip() for s in args.libs.split(",") if s.strip()]:
        if name not in known:
            ap.error(f"unknown library {name!r}; known: {', '.join(known)}")
        ad = known[name]
        reason = ad.check()
        if reason:
            print(f"{name}: skipped, {reason}")
        else:
            print(f"{name} {ad.version()}")
            libs.append(ad)
    if not any(a.name == "rankvale" for a in libs):
        print("rankvale not available: ratios are shown as n/a")

    out = {"machine": machine, "numpy": np.__version__,
           "versions": {a.name: a.version() for a in libs}, "sizes": []}
    for size in [s.strip() for s in args.sizes.split(",") if s.strip()]:
        out["sizes"].append(run_size(size, libs, args, machine))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
