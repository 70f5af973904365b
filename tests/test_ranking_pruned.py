"""Top-n on corpora large enough for pruning to engage.

The selection skips documents that cannot reach the current n-th score; it must give
exactly the exhaustive ranking. Skewed term frequencies give frequent, light lists (the
ones pruning drops) next to rare, heavy ones, and coarse assigned tables give many exact
ties, where only the document index decides.
"""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import rankvale
import reference as ref
from bits import assert_same

CLASSES = ["BM25", "BM11", "BM15", "BM25T", "BM25Plus", "TFIDF"]


def skewed_corpus(seed, docs, vocab_size):
    rng = random.Random(seed)
    vocab = [f"w{i}" for i in range(vocab_size)]

    def token():
        return vocab[min(int(rng.paretovariate(0.8)) - 1, vocab_size - 1)]

    corpus = [[token() for _ in range(rng.choice([0, 1, 3, 8, 20]))] for _ in range(docs)]
    queries = [[token() for _ in range(rng.randint(1, 8))] for _ in range(6)]
    return corpus, queries


def build_both(name, corpus):
    module, oracle = getattr(rankvale, name)(), getattr(ref, name)()
    module.set_model(corpus)
    oracle.set_model(corpus)
    return module, oracle


@settings(max_examples=25)
@given(
    name=st.sampled_from(CLASSES),
    seed=st.integers(0, 2**32 - 1),
    docs=st.integers(20, 150),
    vocab_size=st.sampled_from([4, 12, 60]),
)
def test_top_n_of_built_models_equals_exhaustive_ranking(name, seed, docs, vocab_size):
    corpus, queries = skewed_corpus(seed, docs, vocab_size)
    module, oracle = build_both(name, corpus)
    for n in (1, 2, 3, 10, docs):
        assert_same(module.get_topk(queries, n), oracle.get_topk(queries, n))


@settings(max_examples=25)
@given(
    seed=st.integers(0, 2**32 - 1),
    docs=st.integers(20, 150),
    levels=st.sampled_from([[0.0, 1.0], [0.0, 0.5, 1.0, 2.0], [0.0, 0.0, 0.0, 3.0]]),
)
def test_ties_from_coarse_tables_rank_by_index(seed, docs, levels):
    corpus, queries = skewed_corpus(seed, docs, 12)
    module, oracle = build_both("BM25", corpus)
    rng = random.Random(seed)
    oracle.tf = {t: [rng.choice(levels) for _ in range(docs)] for t in oracle.tf}
    oracle.idf = {t: rng.choice([0.0, 0.5, 1.0, 1.0]) for t in oracle.idf}
    module.tf, module.idf = oracle.tf, oracle.idf
    for n in (1, 2, 5, docs):
        assert_same(module.get_topk(queries, n), oracle.get_topk(queries, n))


@pytest.mark.parametrize("n", [1, 3, 8])
def test_repeated_tokens_and_one_heavy_document(n):
    # One document holds the rare term many times; every other score ties on the frequent
    # term, so the n-th place is decided among equal scores by index.
    corpus = [["common"] for _ in range(40)]
    corpus[25] = ["common", "rare", "rare", "rare"]
    module, oracle = build_both("BM25", corpus)
    queries = [["common", "rare", "common"], ["rare"], ["common"]]
    assert_same(module.get_topk(queries, n), oracle.get_topk(queries, n))
    assert module.get_topk(queries, n)[1][0][:1] == [25]
