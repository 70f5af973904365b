"""Model files against plain pickle: time of save_model and load_model, and peak memory
of a save, next to pickle.dump and pickle.load of the same dict.

    PYTHONPATH=build-NAME python benchmarks/files_speed.py [--docs 20000] [--terms 2000]

A BM25 model of --docs documents over a --terms vocabulary (every term in the file's tf
with one float per document: docs x terms entries) is built once and saved. The plain
side never imports the module: its dict is the file's dict rebuilt in Python, with one
shared object for the zeros of each tf list as save_model shares them.

Peak memory comes from processes of their own, one operation each:
- save: load_model(file), then save_model(other file); the peak is that of the save.
- dump: the plain dict, then pickle.dump of it into an opened file.
- load / pickle.load: load_model(file) into a fresh model / pickle.load(file).
The peak is VmHWM after the high-water mark was reset to the current RSS
(/proc/self/clear_refs), so it counts what the process holds (the model, or the plain
dict) plus what the operation adds.

Times come from two more processes that alternate the module's call and the plain one,
--repeat rounds (save_model / pickle.dump; load_model / pickle.load), so that a busy
machine slows both alike; each figure is the best round, as wall clock and as CPU time of
the process (user + system, the kernel's file writes included). On a shared machine the
CPU ratios are the steadier ones.
"""

from __future__ import annotations

import argparse
import json
import os
import pickle
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memtools import MB, hwm_bytes, reset_peak, rss_bytes, trim  # noqa: E402


class Best:
    """Best wall-clock and CPU seconds over the runs timed."""

    def __init__(self):
        self.wall = self.cpu = float("inf")

    def time(self, run) -> None:
        start, start_cpu = time.perf_counter(), time.process_time()
        run()
        self.wall = min(self.wall, time.perf_counter() - start)
        self.cpu = min(self.cpu, time.process_time() - start_cpu)

    def as_dict(self) -> dict:
        return {"wall": self.wall, "cpu": self.cpu}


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


def plain_dict(path: str) -> dict:
    with open(path, "rb") as f:
        return expand(pickle.load(f))


def dump_to(path: str, contents: dict) -> None:
    with open(path, "wb") as f:
        pickle.dump(contents, f)


def load_from(path: str) -> dict:
    with open(path, "rb") as f:
        return pickle.load(f)


def peak_of(run) -> dict:
    """Runs once after the high-water mark was reset; the peak and the RSS before."""
    trim()
    before = rss_bytes()
    reset = reset_peak()
    result = run()
    return {"peak": hwm_bytes(), "before": before, "reset": reset,
            "kept": result is not None}


# --- children --------------------------------------------------------------------------


def child_save(args) -> dict:
    import rankvale

    model = rankvale.BM25()
    model.load_model(args.model)
    return peak_of(lambda: model.save_model(args.out))


def child_dump(args) -> dict:
    contents = plain_dict(args.compact)
    return peak_of(lambda: dump_to(args.out, contents))


def child_load(args) -> dict:
    import rankvale

    model = rankvale.BM25()
    return peak_of(lambda: model.load_model(args.model))


def child_pickle_load(args) -> dict:
    holder = []
    return peak_of(lambda: holder.append(load_from(args.model)))


def child_time_save(args) -> dict:
    import rankvale

    model = rankvale.BM25()
    model.load_model(args.model)
    contents = plain_dict(args.compact)
    trim()
    save, dump = Best(), Best()
    for _ in range(args.repeat):
        save.time(lambda: model.save_model(args.out))
        dump.time(lambda: dump_to(args.out, contents))
    return {"save": save.as_dict(), "dump": dump.as_dict()}


def child_time_load(args) -> dict:
    import rankvale

    load, plain, plain_freed = Best(), Best(), Best()
    holder = []
    for _ in range(args.repeat):
        model = rankvale.BM25()
        load.time(lambda: model.load_model(args.model))
        del model
        trim()
        plain.time(lambda: holder.append(load_from(args.model)))
        holder.clear()
        trim()
        plain_freed.time(lambda: holder.append(load_from(args.model)) or holder.clear())
        trim()
    return {"load": load.as_dict(), "pickle_load": plain.as_dict(),
            "pickle_load_freed": plain_freed.as_dict()}


CHILDREN = {"save": child_save, "dump": child_dump, "load": child_load,
            "pickle_load": child_pickle_load, "time_save": child_time_save,
            "time_load": child_time_load}


# --- parent ----------------------------------------------------------------------------


def make_corpus(docs: int, terms: int, doc_len: int, seed: int) -> list[list[str]]:
    rng = random.Random(seed)
    vocab = ["term%04d" % t for t in range(terms)]
    weights = [1.0 / (rank + 1) for rank in range(terms)]  # Zipf
    corpus = [rng.choices(vocab, weights, k=rng.randint(doc_len // 2, doc_len * 3 // 2))
              for _ in range(docs)]
    # Every term occurs somewhere, so tf holds a list for each of them.
    for t, term in enumerate(vocab):
        corpus[t % docs].append(term)
    return corpus


def write_compact(model_path: str, compact_path: str) -> int:
    """The file's dict with tf as (fill, documents, values), for the plain side to rebuild."""
    contents = load_from(model_path)
    tf, idf = contents.pop("tf"), contents.pop("idf")
    compact_tf = {}
    entries = 0
    for term, column in tf.items():
        entries += len(column)
        docs = [d for d, v in enumerate(column) if v != 0.0 or repr(v) != "0.0"]
        compact_tf[term] = (0.0, docs, [column[d] for d in docs])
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
    parser.add_argument("--repeat", type=int, default=5)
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
        print("BM25 model: %d documents, %d terms, %d tf entries, file %.0f MB"
              % (args.docs, args.terms, entries, os.path.getsize(model_path) / MB))

        peaks = {
            "save": run_child("save", args, model=model_path, out=out_path),
            "dump": run_child("dump", args, compact=compact_path, out=out_path),
            "load": run_child("load", args, model=model_path),
            "pickle_load": run_child("pickle_load", args, model=model_path),
        }
        times = run_child("time_save", args, model=model_path, compact=compact_path,
                          out=out_path)
        times.update(run_child("time_load", args, model=model_path))

    if not all(p["reset"] for p in peaks.values()):
        print("note: the peak could not be reset; peaks include what came before")
    print()
    print("%-32s %8s %8s %9s %10s" % ("best of %d" % args.repeat, "wall s", "CPU s",
                                      "peak MB", "before MB"))
    for label, t, p in [("save_model", "save", "save"),
                        ("pickle.dump (dict held)", "dump", "dump"),
                        ("load_model", "load", "load"),
                        ("pickle.load", "pickle_load", "pickle_load"),
                        ("pickle.load, result freed", "pickle_load_freed", None)]:
        memory = ("%9.0f %10.0f" % (peaks[p]["peak"] / MB, peaks[p]["before"] / MB)) if p else ""
        print("%-32s %8.3f %8.3f %s" % (label, times[t]["wall"], times[t]["cpu"], memory))
    print()
    print("%-32s %8s %8s" % ("ratio", "wall", "CPU"))
    for label, a, b in [("save_model / pickle.dump", "save", "dump"),
                        ("load_model / pickle.load", "load", "pickle_load"),
                        ("load_model / (pickle.load+free)", "load", "pickle_load_freed")]:
        print("%-32s %8.2f %8.2f" % (label, times[a]["wall"] / times[b]["wall"],
                                     times[a]["cpu"] / times[b]["cpu"]))
    print("%-32s %8.2f" % ("save peak / dump peak", peaks["save"]["peak"] / peaks["dump"]["peak"]))


if __name__ == "__main__":
    main()
