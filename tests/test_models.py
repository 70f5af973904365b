"""The single-field models: TFIDF, BM25, BM11, BM15, BM25L, BM25Plus, BM25T.

Worked examples with their stated values, then every table and every query
result checked bit for bit against the dense reference, on random corpora,
degenerate parameters and statistics assigned from Python.
"""

import math
import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

import rankvale
import reference as ref
import strategies as sts
from bits import assert_same
from conftest import PARAMETERS, SINGLE_FIELD, assert_queries_match, fields, key_orders

NAN = math.nan
INF = math.inf
LN = math.log
U64_MAX = 2**64 - 1
U32_MAX = 2**32 - 1


def twins(name):
    return getattr(rankvale, name)(), ref.CLASSES[name]()


def set_tf_args(name, kwargs):
    """set_tf takes set_model's parameters, without defaults."""
    return dict(kwargs) if name != "TFIDF" else {}


# -- worked examples ------------------------------------------------------------------

ABA_B = [["a", "b", "a"], ["b"]]


@pytest.mark.parametrize(
    "name, kwargs, tf",
    [
        ("BM25", {}, {"a": [16 / 13, 0.0], "b": [40 / 49, 40 / 31]}),
        ("TFIDF", {}, {"a": [0.6666666666666666, 0.0], "b": [0.3333333333333333, 1.0]}),
        ("BM11", {"k": 1.5},
         {"a": [1.1764705882352942, 0.0], "b": [0.7692307692307693, 1.4285714285714286]}),
        ("BM15", {"k": 1.5}, {"a": [1.4285714285714286, 0.0], "b": [1.0, 1.0]}),
        ("BM25L", {},
         {"a": [1.5517241379310345, 1.0], "b": [1.3380281690140845, 1.5853658536585367]}),
        ("BM25Plus", {},
         {"a": [2.230769230769231, 1.0], "b": [1.816326530612245, 2.290322580645161]}),
    ],
)
def test_worked_tf_tables(name, kwargs, tf):
    m = getattr(rankvale, name)()
    m.set_model(ABA_B, **kwargs)
    assert_same([m.doc_n, m.dl, m.avgdl, m.tf], [2, [3, 1], 2.0, tf])
    assert list(m.tf) == ["a", "b"]


def test_bm25_worked_example():
    m = rankvale.BM25()
    m.set_model([["a", "a", "b"], ["b"]])
    assert_same([m.k, m.b], [1.5, 0.75])
    assert_same(m.tf, {"a": [16 / 13, 0.0], "b": [40 / 49, 40 / 31]})
    assert_same(m.idf, {"a": LN(3) - LN(1.5), "b": LN(3) - LN(2.5)})
    assert m.idf["a"] == pytest.approx(LN(2), rel=1e-15)
    assert_same(m.get_scores([["a"]]), [[(16 / 13) * (LN(3) - LN(1.5)) + 0.0, 0.0]])


def test_tfidf_worked_examples():
    m = rankvale.TFIDF()
    m.set_model(ABA_B)
    assert_same(m.idf, {"a": 0.0, "b": -0.4054651081081645})
    row_sums = [m.tf["a"][j] + m.tf["b"][j] for j in range(2)]
    assert row_sums == pytest.approx([1.0, 1.0], rel=1e-15)
    m.set_model([["a", "b"]])
    assert_same(m.idf, {"a": -0.6931471805599453, "b": -0.6931471805599453})
    # an empty document has length 0: 0 / 0 in every term's vector
    m.set_model([["a"], []])
    assert_same(m.tf, {"a": [1.0, NAN]})


def test_bm25l_and_bm25plus_give_absent_terms_their_idf():
    for name in ("BM25L", "BM25Plus"):
        m = getattr(rankvale, name)()
        m.set_model([["a"], ["b"], ["b"]])
        assert_same(m.tf["a"][1:], [1.0, 1.0])
        idf_a = m.idf["a"]
        assert_same(m.get_scores([["a", "a"]])[0][1:], [(1.0 * idf_a + 0.0) + 1.0 * idf_a] * 2)


def test_bm25t_worked_example():
    m = rankvale.BM25T()
    m.set_model([["a", "b"], ["b", "c"]])
    assert_same([m.k, m.b, m.eps, m.max_iter], [1.5, 0.75, 0.05, 100])
    assert_same(m.optk_set, {"a": 1.099799843064689, "b": 0.5527368916545462,
                             "c": 1.099799843064689})
    assert_same(m.tf, {"a": [1.0, 0.0], "b": [1.0, 1.0], "c": [0.0, 1.0]})
    assert list(m.optk_set) == ["a", "b", "c"]
    path = [m.compute_optimal_k("a", 1.5, 0.0, 0.05, i) for i in (0, 1, 2, 3, 100)]
    assert_same(path, [1.5, 1.213868445827273, 1.099799843064689, 1.099799843064689,
                       1.099799843064689])
    assert_same(m.compute_optimal_k("b", 1.5, 0.0, 0.05, 1), 0.5527368916545462)
    assert_same(m.compute_optimal_k(word="b", k=1.5, sum_log_c=0.0, eps=0.05, max_iter=100),
                0.5527368916545462)


def test_bm25t_target_above_start_keeps_k():
    # 'a' twice in its only document of average length: target 1 + ln 2 > g(1.5)
    m = rankvale.BM25T()
    m.set_model([["a", "a"], ["b", "c"]])
    assert_same(m.optk_set["a"], 1.5)


@pytest.mark.parametrize("k, max_iter", [(1.5, 0), (3.0, 0), (1.0, 100), (0.5, 100), (-2.0, 7)])
def test_bm25t_optimal_k_is_the_start(k, max_iter):
    corpus = [["a", "b", "a"], ["b"], ["c", "a", "a", "a"]]
    m = rankvale.BM25T()
    m.set_model(corpus, k=k, max_iter=max_iter)
    assert_same(m.optk_set, {"a": k, "b": k, "c": k})
    r = ref.BM25T()
    r.set_model(corpus, k=k, max_iter=max_iter)
    assert_same(fields(m), fields(r))


def test_bm25t_compute_optimal_k_reads_df_only():
    m = rankvale.BM25T()
    m.set_model([["a", "b"], ["b", "c"]])
    m.idf = dict(m.idf, only_idf=1.0)
    before = fields(m)
    r = ref.BM25T()
    r.set_model([["a", "b"], ["b", "c"]])
    for word in ("zz", "only_idf", "b", ""):
        for args in [(1.5, 0.0, 0.05, 100), (1.5, -1.0, 0.05, 100), (2.0, 0.3, -1.0, 50)]:
            assert_same(m.compute_optimal_k(word, *args), r.compute_optimal_k(word, *args))
    assert_same(fields(m), before)
    assert "zz" not in m.df and "zz" not in m.tf


@pytest.mark.parametrize(
    "word, k, sum_log_c, eps, max_iter",
    [
        # full steps, then the denominator test
        ("a", 1.5, 0.0, 0.05, 100),
        # k just above 1: g' loses its digits and a step shorter than eps ends the run,
        # returning where the step lands
        ("b", 1.0000000018336626, 0.0, 0.5, 100),
        ("a", 1.0000000036804677, -0.5, 0.5, 100),
        # a first step longer than the starting k is halved
        ("b", 1.1, -1.0533466790879542, 1e-6, 100),
        ("a", 3.0, -4.116561345691966, 1e-6, 100),
        # eps 0 or negative: only the denominator test or max_iter ends the run
        ("a", 2.0, -3.0, 0.0, 100),
        ("b", 1.5, 2.0, -1.0, 37),
    ],
)
def test_bm25t_iteration_paths(word, k, sum_log_c, eps, max_iter):
    m = rankvale.BM25T()
    m.set_model([["a", "b"], ["b", "c"]])
    r = ref.BM25T()
    r.set_model([["a", "b"], ["b", "c"]])
    expected = r.compute_optimal_k(word, k, sum_log_c, eps, max_iter)
    assert_same(m.compute_optimal_k(word, k, sum_log_c, eps, max_iter), expected)


@pytest.mark.parametrize(
    "args",
    [
        (NAN, 0.0, 0.05),
        (1.5, NAN, 0.05),
        (1.5, 0.0, NAN),
        (NAN, NAN, NAN),
        (1.5, 0.0, -1.0),
        (1.5, -1.0, NAN),
        (INF, 0.0, NAN),
        (1.5, INF, -INF),
        (3.0, -INF, NAN),
        (5e-324, 0.0, -1.0),
    ],
)
def test_bm25t_iteration_ends_without_a_hang(args):
    """At most about 1100 iterations change the state (alpha halves to 0), so the
    longest run gives the state reached after a few thousand."""
    m = rankvale.BM25T()
    m.set_model([["a", "b"], ["b", "c"]])
    r = ref.BM25T()
    r.set_model([["a", "b"], ["b", "c"]])
    k, sum_log_c, eps = args
    for word in ("a", "b", "zz"):
        settled = r.compute_optimal_k(word, k, sum_log_c, eps, 3000)
        assert_same(m.compute_optimal_k(word, k, sum_log_c, eps, U32_MAX), settled)
        assert_same(m.compute_optimal_k(word, k, sum_log_c, eps, 3000), settled)
    m.set_tf(k, 0.75, eps, U32_MAX)
    r.set_tf(k, 0.75, eps, 3000)
    assert_same(fields(m)["tf"], r.tf)
    assert_same(m.optk_set, r.optk_set)


# -- named degenerate builds -------------------------------------------------------

EMPTY_DOC = [["a", "b", "a"], [], ["b"]]


@pytest.mark.parametrize(
    "name, corpus, kwargs",
    [
        ("BM25", ABA_B, {"k": 0.0}),  # 0 / 0 where the term is absent
        ("BM11", ABA_B, {"k": 0.0}),
        ("BM15", ABA_B, {"k": 0.0}),
        ("BM25", EMPTY_DOC, {"b": 1.0}),
        ("BM25", EMPTY_DOC, {"b": 1.5}),  # a negative length factor
        ("BM11", EMPTY_DOC, {}),  # an empty document: 0 / 0 everywhere
        ("TFIDF", EMPTY_DOC, {}),
        ("BM25L", EMPTY_DOC, {"b": 1.0}),  # L = 0 for the empty document
        ("BM25Plus", EMPTY_DOC, {"b": 1.0}),
        ("BM25L", EMPTY_DOC, {"b": 0.5}),
        ("BM25L", ABA_B, {"delta": 0.0}),
        ("BM25L", ABA_B, {"delta": -1.0}),
        ("BM25Plus", ABA_B, {"delta": NAN}),
        ("BM25Plus", ABA_B, {"k": -1.0, "delta": -0.0}),
        ("BM25T", EMPTY_DOC, {"b": 1.0}),  # nothing from the empty document in sum_log_c
        ("BM25T", EMPTY_DOC, {"k": -2.0, "max_iter": 0}),  # -0.0 over a negative length
        ("BM25T", EMPTY_DOC, {"k": INF, "eps": NAN}),
        ("BM25T", ABA_B, {"k": 1.0, "eps": 0.5}),
    ],
)
def test_degenerate_builds(name, corpus, kwargs):
    m, r = twins(name)
    m.set_model(corpus, **kwargs)
    r.set_model(corpus, **kwargs)
    assert_same(fields(m), fields(r))
    assert_queries_match(m, r, [["a"], ["b", "a", "zz"], ["a", "a"], []])


def test_k_0_scores_nan_where_the_term_is_absent():
    m = rankvale.BM25()
    m.set_model([["a"], ["b"], ["a", "a"]], k=0.0)
    assert_same(m.tf["a"], [1.0, NAN, 1.0])
    idf = m.idf["a"]
    assert_same(m.get_topk([["a"]], 3), ([[idf, idf, NAN]], [[0, 2, 1]]))


# -- bit for bit against the reference --------------------------------------------


@pytest.mark.parametrize("degenerate", [False, True], ids=["ordinary", "degenerate"])
@pytest.mark.parametrize("name", SINGLE_FIELD)
@given(data=st.data())
def test_build_and_queries_match_reference(name, degenerate, data):
    corpus, queries = data.draw(sts.corpus_and_queries())
    kwargs = data.draw(sts.model_kwargs(name, degenerate))
    m, r = twins(name)
    m.set_model(corpus, **kwargs)
    r.set_model(corpus, **kwargs)
    assert_same(fields(m), fields(r))
    # a build's dicts list their terms in first-seen order
    assert key_orders(m) == key_orders(r)
    assert_queries_match(m, r, queries)


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_large_vocabulary(name):
    """More terms than the first hash table holds: every table keeps its terms apart."""
    rng = random.Random(7)
    vocab = ["t%d" % i for i in range(2500)] + ["t1" + "0" * 30, "x" * 64]
    corpus = [[rng.choice(vocab) for _ in range(rng.randint(0, 150))] for _ in range(40)]
    m, r = twins(name)
    m.set_model(corpus)
    r.set_model(corpus)
    assert_same(fields(m), fields(r))
    assert key_orders(m) == key_orders(r)
    queries = [[rng.choice(vocab) for _ in range(6)] for _ in range(3)]
    for n in (0, 1, 7, 40):
        assert_same(m.get_topk(queries, n), r.get_topk(queries, n))


@pytest.mark.parametrize("name", [n for n in SINGLE_FIELD if n != "TFIDF"])
@given(data=st.data())
def test_set_tf_alone_rebuilds_tf_and_keeps_the_fields(name, data):
    corpus, queries = data.draw(sts.corpus_and_queries())
    first = data.draw(sts.model_kwargs(name))
    second = data.draw(sts.model_kwargs(name, degenerate=True))
    m, r = twins(name)
    m.set_model(corpus, **first)
    r.set_model(corpus, **first)
    m.set_tf(**second)
    r.set_tf(**second)
    got = fields(m)
    assert_same(got, fields(r))
    for param in PARAMETERS[name]:
        if param != "optk_set":
            assert_same(got[param], first.get(param, got[param]))
    assert_queries_match(m, r, queries)


@pytest.mark.parametrize("name", SINGLE_FIELD)
@given(first=sts.corpus_and_queries(), second=sts.corpus_and_queries(), data=st.data())
def test_rebuild_equals_fresh_build(name, first, second, data):
    kwargs = data.draw(sts.model_kwargs(name, degenerate=True))
    used, fresh = getattr(rankvale, name)(), getattr(rankvale, name)()
    used.set_model(first[0], **data.draw(sts.model_kwargs(name, degenerate=True)))
    # tables assigned between builds must not survive either
    used.idf = dict(used.idf, zz=1.0)
    used.tf = dict(used.tf, zz=[1.0] * used.doc_n)
    if name == "BM25T":
        used.optk_set = dict(used.optk_set, zz=1.0)
    used.set_model(second[0], **kwargs)
    fresh.set_model(second[0], **kwargs)
    assert_same(fields(used), fields(fresh))
    assert key_orders(used) == key_orders(fresh)
    assert_queries_match(used, fresh, second[1])


@pytest.mark.parametrize("name", SINGLE_FIELD)
@given(data=st.data())
def test_score_and_idf_passes_replace_only_their_terms(name, data):
    corpus, queries = data.draw(sts.corpus_and_queries())
    kwargs = data.draw(sts.model_kwargs(name, degenerate=True))
    m, r = twins(name)
    m.set_model(corpus)
    r.set_model(corpus)
    vocab = list(r.df) + ["zz", "unknown"]
    extra_tf = data.draw(sts.tf_tables(vocab, r.doc_n, extra=2))
    extra_idf = data.draw(sts.idf_tables(vocab))
    for model in (m, r):
        model.tf = dict(model.tf, **extra_tf)
        model.idf = dict(model.idf, **extra_idf)
        if name == "BM25T":
            model.optk_set = dict(model.optk_set, **extra_idf)
    for model in (m, r):
        model.set_idf()
        model.set_tf(**set_tf_args(name, kwargs))
    assert_same(fields(m), fields(r))
    assert_queries_match(m, r, queries + [["zz", "unknown"]])


@st.composite
def assigned_statistics(draw):
    """doc_n, dl, freq, df, avgdl as Python may assign them: any lengths at or
    above doc_n, counts and lengths up to 2**64 - 1, odd df values and avgdl."""
    vocab = draw(sts.vocabularies())
    doc_n = draw(st.integers(0, 5))
    extra = st.integers(0, 2)
    count = st.one_of(st.integers(0, 4), st.sampled_from([2**32 - 1, 2**32, 2**53 + 1, U64_MAX]))
    dl = draw(st.lists(count, min_size=doc_n + draw(extra), max_size=doc_n + 2))
    freq = draw(st.lists(st.dictionaries(st.sampled_from(vocab + ["zz"]), count, max_size=3),
                         min_size=doc_n + draw(extra), max_size=doc_n + 2))
    df = draw(sts.df_tables(vocab))
    avgdl = draw(sts.odd_floats())
    return {"doc_n": doc_n, "dl": dl, "freq": freq, "df": df, "avgdl": avgdl}


@pytest.mark.parametrize("name", SINGLE_FIELD)
@given(stats=assigned_statistics(), data=st.data())
def test_passes_over_assigned_statistics(name, stats, data):
    kwargs = data.draw(sts.model_kwargs(name, degenerate=True))
    m, r = twins(name)
    for model in (m, r):
        for field, value in stats.items():
            setattr(model, field, value)
        model.set_idf()
        model.set_tf(**set_tf_args(name, kwargs))
    assert_same(fields(m), fields(r))
    queries = [list(r.df), list(r.df)[::-1] + ["zz"]]
    assert_queries_match(m, r, queries)


def test_set_idf_uses_an_assigned_doc_n():
    expected = {
        # N + 1 wraps to 0 in the generic pass: ln 0 = -inf
        "BM25": -INF,
        "TFIDF": LN(float(U64_MAX)) - LN(3.0),
    }
    for name, idf_a in expected.items():
        m, r = twins(name)
        for model in (m, r):
            model.set_model([["a"], ["a", "b"]])
            model.doc_n = U64_MAX
            model.set_idf()
        assert_same(fields(m), fields(r))
        assert_same(m.idf["a"], idf_a)


# -- identities between the models ------------------------------------------------


@given(data=sts.corpus_and_queries(), k=sts.k_values(degenerate=True))
def test_bm11_and_bm15_are_bm25_at_b_1_and_0(data, k):
    corpus, queries = data
    bm25 = rankvale.BM25()
    for name, b in (("BM11", 1.0), ("BM15", 0.0)):
        m = getattr(rankvale, name)()
        m.set_model(corpus, k=k)
        bm25.set_model(corpus, k=k, b=b)
        assert_same(m.tf, bm25.tf, name)
        assert_same(m.get_scores(queries), bm25.get_scores(queries), name)


@given(data=sts.corpus_and_queries(), k=sts.k_values(), b=sts.b_values())
def test_bm25plus_without_delta_is_bm25(data, k, b):
    corpus, queries = data
    plus, bm25 = rankvale.BM25Plus(), rankvale.BM25()
    plus.set_model(corpus, k=k, b=b, delta=0.0)
    bm25.set_model(corpus, k=k, b=b)
    assert_same(plus.tf, bm25.tf)
    assert_same(plus.get_topk(queries, plus.doc_n), bm25.get_topk(queries, bm25.doc_n))


# -- short statistics -------------------------------------------------------------

SET_TF_ARGS = {
    "TFIDF": {},
    "BM25": {"k": 1.2, "b": 0.5},
    "BM11": {"k": 1.2},
    "BM15": {"k": 1.2},
    "BM25L": {"k": 1.2, "b": 0.5, "delta": 0.5},
    "BM25Plus": {"k": 1.2, "b": 0.5, "delta": 0.5},
    "BM25T": {"k": 1.2, "b": 0.5, "eps": 0.05, "max_iter": 10},
}


@pytest.mark.parametrize("short", ["dl", "freq"])
@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_set_tf_on_short_statistics_raises_and_changes_nothing(name, short):
    m = getattr(rankvale, name)()
    m.set_model([["a", "b"], ["b"], ["c", "c"]])
    setattr(m, short, getattr(m, short)[:2])
    before = fields(m)
    with pytest.raises(IndexError, match=short):
        m.set_tf(**SET_TF_ARGS[name])
    assert_same(fields(m), before)
    r = ref.CLASSES[name]()
    r.set_model([["a", "b"], ["b"], ["c", "c"]])
    setattr(r, short, getattr(r, short)[:2])
    for model in (m, r):
        model.doc_n = 2  # long enough again
        model.set_tf(**SET_TF_ARGS[name])
    assert_same(fields(m), fields(r))
