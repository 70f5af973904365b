#!/usr/bin/env python3
"""Build time, peak memory and top-10 time of rankvale.BM25F on two fields.

Corpus: synthetic.FieldedCorpus, 100,000 documents (title ~8 tokens, body ~60
tokens, half of each title drawn from its own body), passed field-major as
[titles, bodies]. In a fresh child process the corpus is generated, the heap
trimmed and the RSS high-water mark reset; then
`rankvale.BM25F().set_model(fields)` runs with its defaults (k=1.5,
b=[0.75, 0.75], w=[3.0, 1.0]), followed by get_topk(queries, 10) on a batch.

Example:
  nice -n 10 python benchmarks/bm25f_build.py
  nice -n 10 python benchmarks/bm25f_build.py --docs 300000 --queries 200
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
from synthetic import FieldedCorpus, count_postings  # noqa: E402


def child(docs: int, n_queries: int, k: int) -> None:
    try:
        import rankvale
        cls = rankvale.BM25F
    except (ImportError, AttributeError) as e:
        memtools.emit({"error": f"{type(e).__name__}: {e}"})
        return
    gen = FieldedCorpus(n_docs=docs)
    fields = gen.fields()
    queries = gen.queries(n_queries)
    stats = gen.stats()
    del gen
    field_postings = [count_postings(f) for f in fields]
    # Terms of a document in any field: the pairs a whole-document table holds.
    doc_postings = sum(len(set(t).union(b)) for t, b in zip(*fields))
    model = cls()
    with memtools.PeakProbe() as probe:
        model.set_model(fields)
    out = probe.result()
    t0, c0 = time.perf_counter(), time.process_time()
    model.get_topk(queries, k)
    topk_s, topk_cpu = time.perf_counter() - t0, time.process_time() - c0
    out.update({"stats": stats, "field_postings": field_postings,
                "doc_postings": doc_postings,
                "topk_ms_per_q": 1e3 * topk_s / max(1, n_queries),
                "topk_cpu_ms_per_q": 1e3 * topk_cpu / max(1, n_queries)})
    memtools.emit(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--docs", type=int, default=100_000)
    ap.add_argument("--queries", type=int, default=1000)
    ap.add_argument("--k", type=int, default=10)
    ap.add_argument("--timeout", type=float, default=900.0)
    ap.add_argument("--json", help="also write the result to this file")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    if args.child:
        child(args.docs, args.queries, args.k)
        return

    print(memtools.fmt_machine(memtools.machine_info()))
    print(f"rankvale {memtools.version_of('rankvale')}")
    res = memtools.run_child([__file__, "--child", "--docs", args.docs,
                              "--queries", args.queries, "--k", args.k],
                             timeout=args.timeout)
    if "error" in res:
        print(f"BM25F failed: {res['error']}")
        sys.exit(1)
    st = res["stats"]
    fp, dp = res["field_postings"], res["doc_postings"]
    print(f"corpus: {st['docs']:,} docs, title {st['title_tokens']:,} tokens, "
          f"body {st['body_tokens']:,} tokens, {st['vocab_used']:,} terms; "
          f"postings title {fp[0]:,}, body {fp[1]:,}, per document (union) {dp:,}")
    exact = "" if res["reset_ok"] else " (lower bound: high-water reset unavailable)"
    print(f"build {res['seconds']:.3f} s wall, {res['cpu_seconds']:.3f} s CPU; peak before {memtools.mb(res['peak_before'])} MB, "
          f"after {memtools.mb(res['peak_after'])} MB, delta {memtools.mb(res['peak_delta'])} MB"
          f"{exact} ({res['peak_delta'] / dp:.1f} B per document posting); "
          f"kept {memtools.mb(res['retained'])} MB ({res['retained'] / dp:.1f} B/posting)")
    print(f"top-{args.k}: {res['topk_ms_per_q']:.3f} ms wall, {res['topk_cpu_ms_per_q']:.3f} ms CPU"
          f" per query over {args.queries} queries")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(res, f, indent=1)


if __name__ == "__main__":
    main()
