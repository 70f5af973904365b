"""Deterministic synthetic corpora and query batches for the benchmarks.

Terms follow a truncated Zipf law (exponent 1.1) over a vocabulary whose size
grows with the token count like Heaps' law (V = 20 * T**0.6); document lengths
are log-normal. Tokens are short strings "t<id>", where ids are a random
permutation of the Zipf ranks, so nothing about a term's frequency can be read
off its name. Everything is drawn with numpy (seeded), then turned into Python
lists of str in one pass; the same preset always yields the same corpus and the
same queries on any machine.

Presets (see PRESETS):
  10k      10,000 docs, mean length 150 (article-like)
  100k     100,000 docs, mean length 60
  1M       1,000,000 docs, mean length 25 (passage-like)
  mem100k  exactly 100,000 docs, 2,000,000 tokens and 100,000 terms, all used

Run as a script to print the statistics of presets:
  python benchmarks/synthetic.py 10k 100k mem100k
"""

from __future__ import annotations

import argparse
import gc
import time
from dataclasses import dataclass
from typing import List, Optional

import numpy as np

ZIPF_EXPONENT = 1.1
HEAPS_K = 20.0
HEAPS_BETA = 0.6

Corpus = List[List[str]]


@dataclass(frozen=True)
class Preset:
    name: str
    n_docs: int
    mean_len: float
    sigma: float = 0.7
    # When set, the token total is exactly this and the vocabulary has exactly
    # `vocab` terms, each used at least once.
    total_tokens: Optional[int] = None
    vocab: Optional[int] = None
    seed: int = 0


PRESETS = {
    "10k": Preset("10k", 10_000, 150.0, seed=10),
    "100k": Preset("100k", 100_000, 60.0, seed=100),
    "1M": Preset("1M", 1_000_000, 25.0, seed=1000),
    "mem100k": Preset("mem100k", 100_000, 20.0, total_tokens=2_000_000,
                      vocab=100_000, seed=7),
}

# Size aliases accepted on command lines ("1m", "1000000", ...).
_ALIASES = {"10000": "10k", "100000": "100k", "1000000": "1M", "1m": "1M"}


def get_preset(name: str) -> Preset:
    key = _ALIASES.get(name.strip().lower(), name.strip())
    if key not in PRESETS:
        raise KeyError(f"unknown preset {name!r}; known: {', '.join(PRESETS)}")
    return PRESETS[key]


def heaps_vocab(total_tokens: int) -> int:
    return max(100, int(HEAPS_K * total_tokens ** HEAPS_BETA))


def _lognormal_lengths(rng, n, mean, sigma, minimum=1):
    mu = np.log(mean) - sigma * sigma / 2.0
    raw = rng.lognormal(mu, sigma, n)
    return np.maximum(minimum, np.rint(raw)).astype(np.int64)


def _lengths_with_total(rng, n, total, sigma):
    """Log-normal lengths (each >= 1) rescaled to sum exactly to `total`."""
    if total < n:
        raise ValueError("need at least one token per document")
    mu = -sigma * sigma / 2.0
    raw = rng.lognormal(mu, sigma, n)
    lengths = np.maximum(1, np.rint(raw * (total / raw.sum()))).astype(np.int64)
    diff = int(total - lengths.sum())
    while diff != 0:
        if diff > 0:
            idx = rng.choice(n, size=min(diff, n), replace=False)
            lengths[idx] += 1
        else:
            candidates = np.flatnonzero(lengths > 1)
            idx = rng.choice(candidates, size=min(-diff, candidates.size), replace=False)
            lengths[idx] -= 1
        diff = int(total - lengths.sum())
    return lengths


class _Zipf:
    """Truncated Zipf sampler over ranks 0..V-1, mapped to shuffled term ids."""

    def __init__(self, rng, vocab: int, exponent: float = ZIPF_EXPONENT):
        weights = np.arange(1, vocab + 1, dtype=np.float64) ** -exponent
        self.cdf = np.cumsum(weights)
        self.cdf /= self.cdf[-1]
        self.rank_to_id = rng.permutation(vocab).astype(np.int32)
        self.vocab = vocab

    def sample(self, rng, n: int) -> np.ndarray:
        out = np.empty(n, dtype=np.int32)
        chunk = 1 << 24  # bounds the float64 temporaries at 1M docs
        for start in range(0, n, chunk):
            stop = min(n, start + chunk)
            ranks = np.searchsorted(self.cdf, rng.random(stop - start), side="right")
            np.minimum(ranks, self.vocab - 1, out=ranks)
            out[start:stop] = self.rank_to_id[ranks]
        return out


def _term_strings(vocab: int) -> np.ndarray:
    return np.array([f"t{i}" for i in range(vocab)], dtype=object)


def _split(strings: np.ndarray, ids: np.ndarray, offsets: np.ndarray) -> Corpus:
    flat = strings[ids].tolist()
    off = offsets.tolist()
    # A million new lists would otherwise trigger cyclic-GC passes over
    # everything allocated so far (quadratic-ish): 10x slower at 1M docs.
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        return [flat[off[i]:off[i + 1]] for i in range(len(off) - 1)]
    finally:
        if was_enabled:
            gc.enable()


def _draw_queries(rng, stream: np.ndarray, used: np.ndarray, strings, n,
                  min_len=3, max_len=12, frequent_share=0.5) -> Corpus:
    """Each token is, with probability `frequent_share`, a random position of
    the token stream (so drawn by corpus frequency: common terms), otherwise a
    uniformly chosen term of the used vocabulary (mostly rare terms)."""
    lengths = rng.integers(min_len, max_len + 1, n)
    total = int(lengths.sum())
    frequent = stream[rng.integers(0, stream.size, total)]
    rare = used[rng.integers(0, used.size, total)]
    ids = np.where(rng.random(total) < frequent_share, frequent, rare)
    offsets = np.concatenate(([0], np.cumsum(lengths)))
    return _split(strings, ids, offsets)


class SyntheticCorpus:
    """A single-field corpus held as numpy arrays until asked for Python lists."""

    def __init__(self, preset: Preset):
        t0 = time.perf_counter()
        self.preset = preset
        rng = np.random.default_rng(preset.seed)
        if preset.total_tokens is not None:
            lengths = _lengths_with_total(rng, preset.n_docs, preset.total_tokens,
                                          preset.sigma)
        else:
            lengths = _lognormal_lengths(rng, preset.n_docs, preset.mean_len,
                                         preset.sigma)
        total = int(lengths.sum())
        vocab = preset.vocab if preset.vocab is not None else heaps_vocab(total)
        zipf = _Zipf(rng, vocab)
        if preset.vocab is not None:
            if total < vocab:
                raise ValueError("fewer tokens than terms")
            # Every term once (the hapax tail real corpora have), the rest Zipf.
            ids = np.concatenate((np.arange(vocab, dtype=np.int32),
                                  zipf.sample(rng, total - vocab)))
            rng.shuffle(ids)
        else:
            ids = zipf.sample(rng, total)
        self.ids = ids
        self.offsets = np.concatenate(([0], np.cumsum(lengths)))
        self.lengths = lengths
        self.vocab_size = vocab
        self.strings = _term_strings(vocab)
        self.gen_seconds = time.perf_counter() - t0

    @property
    def n_docs(self) -> int:
        return len(self.lengths)

    @property
    def n_tokens(self) -> int:
        return int(self.ids.size)

    def used_terms(self) -> np.ndarray:
        return np.flatnonzero(np.bincount(self.ids, minlength=self.vocab_size)).astype(np.int32)

    def corpus(self) -> Corpus:
        return _split(self.strings, self.ids, self.offsets)

    def queries(self, n: int, seed: int = 12345) -> Corpus:
        rng = np.random.default_rng([self.preset.seed, seed])
        return _draw_queries(rng, self.ids, self.used_terms(), self.strings, n)

    def stats(self) -> dict:
        return {
            "preset": self.preset.name,
            "docs": self.n_docs,
            "tokens": self.n_tokens,
            "vocab_used": int(self.used_terms().size),
            "vocab_universe": self.vocab_size,
            "mean_len": self.n_tokens / max(1, self.n_docs),
            "max_len": int(self.lengths.max(initial=0)),
            "gen_seconds": self.gen_seconds,
        }


def make_corpus(preset: str | Preset) -> Corpus:
    p = preset if isinstance(preset, Preset) else get_preset(preset)
    return SyntheticCorpus(p).corpus()


def make_queries(preset: str | Preset, n: int, seed: int = 12345) -> Corpus:
    p = preset if isinstance(preset, Preset) else get_preset(preset)
    return SyntheticCorpus(p).queries(n, seed)


def count_postings(corpus: Corpus) -> int:
    """Distinct (term, document) pairs."""
    return sum(len(set(doc)) for doc in corpus)


class FieldedCorpus:
    """Two fields (title, body) over the same documents, for BM25F.

    Bodies are drawn like a single-field corpus; about half of each title's
    tokens repeat a random token of the same document's body, the rest are
    fresh Zipf draws, so titles and bodies share vocabulary the way real ones do.
    """

    def __init__(self, n_docs: int = 100_000, title_mean: float = 8.0,
                 body_mean: float = 60.0, seed: int = 4242):
        t0 = time.perf_counter()
        rng = np.random.default_rng(seed)
        self.seed = seed
        body_len = _lognormal_lengths(rng, n_docs, body_mean, 0.7)
        title_len = _lognormal_lengths(rng, n_docs, title_mean, 0.4)
        total = int(body_len.sum() + title_len.sum())
        vocab = heaps_vocab(total)
        zipf = _Zipf(rng, vocab)
        body_ids = zipf.sample(rng, int(body_len.sum()))
        body_off = np.concatenate(([0], np.cumsum(body_len)))
        n_title = int(title_len.sum())
        title_doc = np.repeat(np.arange(n_docs), title_len)
        copied = body_off[title_doc] + (rng.random(n_title) * body_len[title_doc]).astype(np.int64)
        title_ids = np.where(rng.random(n_title) < 0.5, body_ids[copied],
                             zipf.sample(rng, n_title))
        self.title_ids, self.body_ids = title_ids.astype(np.int32), body_ids
        self.title_off = np.concatenate(([0], np.cumsum(title_len)))
        self.body_off = body_off
        self.vocab_size = vocab
        self.strings = _term_strings(vocab)
        self.n_docs = n_docs
        self.gen_seconds = time.perf_counter() - t0

    def fields(self) -> List[Corpus]:
        """[titles, bodies], indexed field_corpus[field][document][token]."""
        return [_split(self.strings, self.title_ids, self.title_off),
                _split(self.strings, self.body_ids, self.body_off)]

    def queries(self, n: int, seed: int = 12345) -> Corpus:
        rng = np.random.default_rng([self.seed, seed])
        stream = np.concatenate((self.title_ids, self.body_ids))
        used = np.flatnonzero(np.bincount(stream, minlength=self.vocab_size)).astype(np.int32)
        return _draw_queries(rng, stream, used, self.strings, n)

    def stats(self) -> dict:
        stream = np.concatenate((self.title_ids, self.body_ids))
        return {
            "preset": f"fielded{self.n_docs}",
            "docs": self.n_docs,
            "title_tokens": int(self.title_ids.size),
            "body_tokens": int(self.body_ids.size),
            "vocab_used": int(np.count_nonzero(np.bincount(stream, minlength=self.vocab_size))),
            "gen_seconds": self.gen_seconds,
        }


def main(argv=None) -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("presets", nargs="*", default=["10k", "100k", "mem100k"])
    ap.add_argument("--fielded", action="store_true", help="also the two-field corpus")
    args = ap.parse_args(argv)
    for name in args.presets:
        s = SyntheticCorpus(get_preset(name))
        t0 = time.perf_counter()
        corpus = s.corpus()
        to_lists = time.perf_counter() - t0
        q = s.queries(5)
        print(s.stats(), f"to_lists={to_lists:.2f}s",
              f"postings={count_postings(corpus)}", "queries[0]=", q[0])
    if args.fielded:
        f = FieldedCorpus()
        fields = f.fields()
        print(f.stats(), "doc0 title:", fields[0][0], "body[:8]:", fields[1][0][:8])


if __name__ == "__main__":
    main()
