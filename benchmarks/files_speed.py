"""Model files against plain pickle: time of save_model and load_model, and peak memory
of a save, next to pickle.dump and pickle.load of the same dict.

    PYTHONPATH=build-NAME python benchmarks/files_speed.py [--docs 20000] [--terms 2000]

A BM25 model of --docs documents over a --terms vocabulary (every term in the file's tf
with one float per document: docs x terms entries) is built once and saved. Then each
figure comes from a process of its own, which does nothing else before it measures:

- save: load_model(file), then save_model(other file), timed; the peak is that of the save.
- dump: the same dict in plain Python (zeros shared as save_model shares them), then
  pickle.dump into an opened file, timed; the peak is that of the dump.
- load: load_model(file) into a fresh model, timed.
- pickle.load: pickle.load of the same file, timed (and with freeing the result).

Peak memory is VmHWM after the high-water mark was reset to the current RSS
(/proc/self/clear_refs); it therefore counts what the process holds (the model, or the
plain dict) plus what the operation adds. Times are the best of --repeat runs, as wall
clock and as CPU time of the process (user + system, file writes included); on a shared
machine the CPU ratios are the steadier ones.
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import json
import os
import pickle
import random
import subprocess
import sys
import tempfile
import time

MB = 1024 * 1024


def status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def trim() -> None:
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return False
    return status_kb("VmHWM") <= status_kb("VmRSS") + 4096


def best_of(repeat: int, run, before=None) -> dict:
    """Best wall-clock and best CPU (user + system) seconds of `repeat` runs. On a busy
    machine the CPU figures are the steadier ones."""
    wall = cpu = float("inf")
    for _ in range(repeat):
        if before is not None:
            before()
        start, start_cpu = time.perf_counter(), time.process_time()
        run()
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, time.process_time() - start_cpu)
    return {"wall": wall, "cpu": cpu}


# --- children: each measures one operation ---------------------------------------------


def child_save(args) -> dict:
    import rankvale

    model = rankvale.BM25()
    model.load_model(args.model)
    trim()
    rss = status_kb("VmRSS") * 1024
    reset = reset_peak()
    model.save_model(args.out)
    peak = status_kb("VmHWM") * 1024
    seconds = best_of(args.repeat, lambda: model.save_model(args.out))
    return {"seconds": seconds, "peak": peak, "rss_before": rss, "reset": reset}


def expand(compact: dict) -> dict:
    """The file's dict in plain Python: every tf list shares one fill object, as the module
    shares it, and holds its own float object wherever it differs."""
    contents = compact["head"]
    n = contents["doc_n"]
    tf = {}
    for term, (fill, docs, values) in compact["tf"].items():
        column = [fill] * n
        for d, v in zip(docs, values):
            column[d] = v
        tf[term] = column
    contents["tf"] = tf
    contents["idf"] = compact["idf"]
    return contents


def child_dump(args) -> dict:
    with open(args.compact, "rb") as f:
        contents = expand(pickle.load(f))
    trim()
    rss = status_kb("VmRSS") * 1024
    reset = reset_peak()

    def dump():
        with open(args.out, "wb") as f:
            pickle.dump(contents, f)

    dump()
    peak = status_kb("VmHWM") * 1024
    seconds = best_of(args.repeat, dump)
    return {"seconds": seconds, "peak": peak, "rss_before": rss, "reset": reset}


def child_load(args) -> dict:
    import rankvale

    holder = {}

    def fresh():
        holder.clear()
        trim()
        holder["m"] = rankvale.BM25()

    trim()
    rss = status_kb("VmRSS") * 1024
    reset = reset_peak()
    fresh()
    holder["m"].load_model(args.model)
    peak = status_kb("VmHWM") * 1024
    seconds = best_of(args.repeat, lambda: holder["m"].load_model(args.model), fresh)
    holder.clear()
    return {"seconds": seconds, "peak": peak, "rss_before": rss, "reset": reset}


def child_pickle_load(args) -> dict:
    holder = {}

    def load():
        with open(args.model, "rb") as f:
            holder["d"] = pickle.load(f)

    def drop():
        holder.clear()
        trim()

    def load_and_free():
        load()
        holder.clear()

    trim()
    rss = status_kb("VmRSS") * 1024
    reset = reset_peak()
    load()
    peak = status_kb("VmHWM") * 1024
    seconds = best_of(args.repeat, load, drop)
    with_free = best_of(args.repeat, load_and_free, drop)
    return {"seconds": seconds, "seconds_with_free": with_free, "peak": peak,
            "rss_before": rss, "reset": reset}


CHILDREN = {"save": child_save, "dump": child_dump, "load": child_load,
            "pickle_load": child_pickle_load}


# --- parent ----------------------------------------------------------------------------


def make_corpus(docs: int, terms: int, doc_len: int, seed: int) -> list[list[str]]:
    rng = random.Random(seed)
    vocab = ["term%04d" % t for t in range(terms)]
    weights = [1.0 / (rank + 1) for rank in range(terms)]  # Zipf
    corpus = []
    for d in range(docs):
        length = rng.randint(doc_len // 2, doc_len * 3 // 2)
        doc = rng.choices(vocab, weights, k=length)
        corpus.append(doc)
    # Every term occurs somewhere, so tf holds a list for each of them.
    for t, term in enumerate(vocab):
        corpus[t % docs].append(term)
    return corpus


def write_compact(model_path: str, compact_path: str) -> int:
    """The parent's description of the file's dict, for the plain-Python child to rebuild."""
    with open(model_path, "rb") as f:
        contents = pickle.load(f)
    tf, idf = contents.pop("tf"), contents.pop("idf")
    compact_tf = {}
    entries = 0
    for term, column in tf.items():
        entries += len(column)
        fill = 0.0
        docs = [d for d, v in enumerate(column) if repr(v) != repr(fill)]
        compact_tf[term] = (fill, docs, [column[d] for d in docs])
    with open(compact_path, "wb") as f:
        pickle.dump({"head": contents, "tf": compact_tf, "idf": idf}, f)
    return entries


def run_child(name: str, args, **paths) -> dict:
    command = [sys.executable, os.path.abspath(__file__), "--child", name,
               "--repeat", str(args.repeat)]
    for key, value in paths.items():
        command += ["--" + key, value]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", type=int, default=20000)
    parser.add_argument("--terms", type=int, default=2000)
    parser.add_argument("--doc-len", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--dir", default=None, help="where the files go (default: a temp dir)")
    parser.add_argument("--child", choices=sorted(CHILDREN))
    parser.add_argument("--model")
    parser.add_argument("--compact")
    parser.add_argument("--out")
    args = parser.parse_args()

    if args.child:
        print(json.dumps(CHILDREN[args.child](args)))
        return

    import rankvale

    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        model_path = os.path.join(tmp, "model.pkl")
        compact_path = os.path.join(tmp, "compact.pkl")
        out_path = os.path.join(tmp, "out.pkl")

        corpus = make_corpus(args.docs, args.terms, args.doc_len, args.seed)
        model = rankvale.BM25()
        model.set_model(corpus)
        del corpus
        model.save_model(model_path)
        del model
        entries = write_compact(model_path, compact_path)
        size = os.path.getsize(model_path)
        print("BM25 model: %d documents, %d terms, %d tf entries, file %.0f MB"
              % (args.docs, args.terms, entries, size / MB))

        save = run_child("save", args, model=model_path, out=out_path)
        dump = run_child("dump", args, compact=compact_path, out=out_path)
        load = run_child("load", args, model=model_path)
        plain_load = run_child("pickle_load", args, model=model_path)

    if not all(r["reset"] for r in (save, dump, load, plain_load)):
        print("note: the peak could not be reset; peaks include what came before")
    print()
    print("%-34s %8s %8s %9s %10s" % ("", "wall s", "CPU s", "peak MB", "before MB"))
    rows = [("save_model", save, save["seconds"]),
            ("pickle.dump (same dict, held)", dump, dump["seconds"]),
            ("load_model", load, load["seconds"]),
            ("pickle.load", plain_load, plain_load["seconds"]),
            ("pickle.load, result freed", None, plain_load["seconds_with_free"])]
    for label, r, t in rows:
        memory = "%9.0f %10.0f" % (r["peak"] / MB, r["rss_before"] / MB) if r else ""
        print("%-34s %8.3f %8.3f %s" % (label, t["wall"], t["cpu"], memory))
    print()
    print("%-34s %8s %8s" % ("ratio", "wall", "CPU"))
    for label, a, b in [("save / dump", save, dump["seconds"]),
                        ("load / pickle.load", load, plain_load["seconds"]),
                        ("load / (pickle.load + free)", load, plain_load["seconds_with_free"])]:
        print("%-34s %8.2f %8.2f" % (label, a["seconds"]["wall"] / b["wall"],
                                     a["seconds"]["cpu"] / b["cpu"]))
    print("%-34s %8.2f" % ("save peak / dump peak", save["peak"] / dump["peak"]))


if __name__ == "__main__":
    main()
