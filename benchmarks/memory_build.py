#!/usr/bin/env python3
"""Peak memory of rankvale's set_model per posting, one fresh process per class.

Corpus: the "mem100k" preset (100,000 documents, 2,000,000 tokens, 100,000
terms, all used), or with --docs N the same shape scaled: N documents,
20 * N tokens and N terms.

Each class runs in its own child process, which generates the corpus and the
queries, counts the postings (distinct term-document pairs, in Python), trims
the heap, resets the RSS high-water mark, and then times
`rankvale.<Class>().set_model(corpus)` with the class's defaults. Reported:
the high-water RSS before and after set_model and their difference, the RSS the
model keeps after the build, the build time, the postings, the peak delta per
posting in bytes, and the top-10 time per query over a batch of --queries
queries. See memtools.py for why the high-water mark is read as VmHWM rather
than ru_maxrss.

Example:
  nice -n 10 python benchmarks/memory_build.py
  nice -n 10 python benchmarks/memory_build.py --docs 1000000 --classes BM25
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import memtools  # noqa: E402
from synthetic import PRESETS, Preset, SyntheticCorpus, count_postings  # noqa: E402


def preset_for(docs: int) -> Preset:
    if docs == 100_000:
        return PRESETS["mem100k"]
    base = PRESETS["mem100k"]
    return Preset(f"mem{docs}", docs, base.mean_len, base.sigma,
                  total_tokens=docs * 20, vocab=docs, seed=base.seed)


def child(cls_name: str, docs: int, n_queries: int, k: int) -> None:
    try:
        import rankvale
        cls = getattr(rankvale, cls_name)
    except (ImportError, AttributeError) as e:
        memtools.emit({"error": f"{type(e).__name__}: {e}"})
        return
    gen = SyntheticCorpus(preset_for(docs))
    corpus = gen.corpus()
    queries = gen.queries(n_queries)
    stats = gen.stats()
    del gen
    postings = count_postings(corpus)
    model = cls()
    with memtools.PeakProbe() as probe:
        model.set_model(corpus)
    out = probe.result()
    t0, c0 = time.perf_counter(), time.process_time()
    model.get_topk(queries, k)
    topk_s, topk_cpu = time.perf_counter() - t0, time.process_time() - c0
    out.update({"cls": cls_name, "postings": postings, "stats": stats,
                "topk_ms_per_q": 1e3 * topk_s / max(1, n_queries),
                "topk_cpu_ms_per_q": 1e3 * topk_cpu / max(1, n_queries),
                "rss_after_query": memtools.rss_bytes()})
    memtools.emit(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--classes", default="BM25,BM25L,BM25T",
                    help="comma list of rankvale classes (default BM25,BM25L,BM25T)")
    ap.add_argument("--docs", type=int, default=100_000,
                    help="documents; tokens 20x and terms 1x scale with it (default 100000)")
    ap.add_argument("--queries", type=int, default=1000, help="top-10 batch size (default 1000)")
    ap.add_argument("--k", type=int, default=10)
    ap.add_argument("--timeout", type=float, default=900.0, help="per class, seconds")
    ap.add_argument("--json", help="also write the results to this file")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    if args.child:
        child(args.child, args.docs, args.queries, args.k)
        return

    print(memtools.fmt_machine(memtools.machine_info()))
    print(f"rankvale {memtools.version_of('rankvale')}")
    p = preset_for(args.docs)
    print(f"corpus {p.name}: {p.n_docs:,} docs, {p.total_tokens:,} tokens, "
          f"{p.vocab:,} terms; top-{args.k} over {args.queries} queries")
    head = (f"{'class':<9} {'build s':>8} {'cpu s':>7} {'peak before MB':>15} {'peak after MB':>14} "
            f"{'delta MB':>9} {'kept MB':>8} {'postings':>10} {'B/posting':>10} "
            f"{'kept B/p':>9} {'top10 ms/q':>11} {'cpu ms/q':>9}")
    results = []
    rows = []
    for cls in [c.strip() for c in args.classes.split(",") if c.strip()]:
        res = memtools.run_child([__file__, "--child", cls, "--docs", args.docs,
                                  "--queries", args.queries, "--k", args.k],
                                 timeout=args.timeout)
        res.setdefault("cls", cls)
        results.append(res)
        if "error" in res:
            rows.append(f"{cls:<9} failed: {res['error']}")
        else:
            mark = "" if res["reset_ok"] else " (lower bound: high-water reset unavailable)"
            rows.append(
                f"{cls:<9} {res['seconds']:>8.3f} {res['cpu_seconds']:>7.3f} "
                f"{memtools.mb(res['peak_before']):>15} "
                f"{memtools.mb(res['peak_after']):>14} {memtools.mb(res['peak_delta']):>9} "
                f"{memtools.mb(res['retained']):>8} {res['postings']:>10,} "
                f"{res['peak_delta'] / res['postings']:>10.1f} "
                f"{res['retained'] / res['postings']:>9.1f} {res['topk_ms_per_q']:>11.3f} "
                f"{res['topk_cpu_ms_per_q']:>9.3f}{mark}")
        print(rows[-1], flush=True)
    print()
    print(head)
    print("-" * len(head))
    for r in rows:
        print(r)
    print("build s, top10 ms/q: wall clock; cpu: process CPU time (steadier on a"
          " shared machine)")
    print("peak before = RSS high-water right before set_model (after the reset, = the"
          " corpus baseline); delta = peak after - baseline; kept = RSS held after the"
          " build once freed heap is trimmed")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
