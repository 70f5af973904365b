"""The oracle itself, checked against hand-worked values.

Values written as fractions (16/13, 40/31, ...) are exact quotients of exact
doubles, so they must match to the bit; sums of logarithms and the BM25F
apple weight round differently from the closed form and are compared
approximately.
"""

import math

import pytest
from hypothesis import given, settings

import reference as ref
import strategies as sts
from bits import assert_same, same

NAN = math.nan
INF = math.inf
LN = math.log


@pytest.mark.parametrize(
    "a, b, expected",
    [
        (1.0, 0.0, INF),
        (1.0, -0.0, -INF),
        (-1.0, 0.0, -INF),
        (0.0, 0.0, NAN),
        (NAN, 0.0, NAN),
        (INF, INF, NAN),
        (-0.0, 2.0, -0.0),
        (6.0, 3.0, 2.0),
    ],
)
def test_div_as_c(a, b, expected):
    assert_same(ref.div(a, b), expected)


@pytest.mark.parametrize(
    "x, expected",
    [(0.0, -INF), (-0.0, -INF), (-1.0, NAN), (NAN, NAN), (INF, INF), (-INF, NAN), (4.0, LN(4.0))],
)
def test_ln_as_c(x, expected):
    assert_same(ref.ln(x), expected)


@pytest.mark.parametrize(
    "a, b, equal",
    [
        (0.0, -0.0, False),
        (NAN, -NAN, True),
        ([1.0, {"x": (2, "s")}], [1.0, {"x": (2, "s")}], True),
        ({"a": 1.0, "b": 2.0}, {"b": 2.0, "a": 1.0}, True),
        ({"a": 1.0}, {"a": 1.0, "b": 2.0}, False),
        ([1.0], (1.0,), False),
        (1, 1.0, False),
        ([[1.0, 2.0]], [[1.0, 2.0000000000000004]], False),
    ],
)
def test_same(a, b, equal):
    assert same(a, b) is equal


def test_assert_same_names_the_path():
    with pytest.raises(AssertionError, match=r"\['tf'\]\['a'\]\[1\]"):
        assert_same({"tf": {"a": [1.0, 0.0]}}, {"tf": {"a": [1.0, -0.0]}})


def test_statistics_and_generic_idf():
    m = ref.Base()
    m.init([["a", "a", "b"], [], ["b"]])
    m.set_idf()
    assert_same(
        [m.doc_n, m.dl, m.freq, m.df, m.avgdl],
        [3, [3, 0, 1], [{"a": 2, "b": 1}, {}, {"b": 1}], {"a": 1.0, "b": 2.0}, 4 / 3],
    )
    assert_same(m.idf, {"a": LN(4) - LN(1.5), "b": LN(4) - LN(2.5)})
    assert m.idf["a"] == pytest.approx(0.98083, abs=1e-5)
    assert m.idf["b"] == pytest.approx(0.47000, abs=1e-5)

    empty = ref.Base()
    empty.init([])
    empty.set_idf()
    assert_same([empty.doc_n, empty.avgdl, empty.dl, empty.df, empty.idf], [0, NAN, [], {}, {}])


def _table_model():
    m = ref.Base()
    m.doc_n = 3
    m.tf = {"x": [1.0, 0.0, 2.0], "y": [0.5, 0.5, 0.0]}
    m.idf = {"x": 2.0, "y": 1.0}
    return m


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda m: m.get_scores([["x", "y"], ["x", "x"], ["z"], []]),
         [[2.5, 0.5, 4.0], [4.0, 0.0, 8.0], [0.0] * 3, [0.0] * 3]),
        (lambda m: m.get_topk([["x", "y"]], 2), ([[4.0, 2.5]], [[2, 0]])),
        (lambda m: m.get_topk([["x", "y"]], 3), ([[4.0, 2.5, 0.5]], [[2, 0, 1]])),
        (lambda m: m.get_topk([["x"], []], 0), ([[], []], [[], []])),
        (lambda m: m.get_topk([], 3), ([], [])),
        (lambda m: m.get_topk_docs([["x", "y"]], ["t0", "t1", "t2"], 2), [["t2", "t0"]]),
        (lambda m: m.get_topk_docs([["x"]], ["t0", "t1", "t2"], 0), [[]]),
    ],
)
def test_query_operations(call, expected):
    assert_same(call(_table_model()), expected)


@pytest.mark.parametrize("queries", [[["x"]], []])
def test_n_beyond_doc_n(queries):
    with pytest.raises(IndexError, match=r"^Parameter 'n' exceeds the document length\.$"):
        _table_model().get_topk(queries, 4)
    with pytest.raises(IndexError, match="exceeds"):
        _table_model().get_topk_docs(queries, ["t0", "t1", "t2"], 4)
    with pytest.raises(IndexError, match="exceeds"):
        ref.Base().get_topk(queries)


@pytest.mark.parametrize(
    "cls, kwargs, expected_tf",
    [
        (ref.BM25, {}, {"a": [16 / 13, 0.0], "b": [40 / 49, 40 / 31]}),
        (ref.TFIDF, {}, {"a": [0.6666666666666666, 0.0], "b": [0.3333333333333333, 1.0]}),
        (ref.BM11, {"k": 1.5},
         {"a": [1.1764705882352942, 0.0], "b": [0.7692307692307693, 1.4285714285714286]}),
        (ref.BM15, {"k": 1.5}, {"a": [1.4285714285714286, 0.0], "b": [1.0, 1.0]}),
        (ref.BM25L, {},
         {"a": [1.5517241379310345, 1.0], "b": [1.3380281690140845, 1.5853658536585367]}),
        (ref.BM25Plus, {},
         {"a": [2.230769230769231, 1.0], "b": [1.816326530612245, 2.290322580645161]}),
    ],
)
def test_single_field_worked_examples(cls, kwargs, expected_tf):
    m = cls()
    m.set_model([["a", "b", "a"], ["b"]], **kwargs)
    assert_same(m.tf, expected_tf)


def test_bm25_and_tfidf_idf():
    bm25 = ref.BM25()
    bm25.set_model([["a", "a", "b"], ["b"]])
    assert_same([bm25.k, bm25.b, bm25.avgdl], [1.5, 0.75, 2.0])
    assert bm25.idf["a"] == pytest.approx(LN(2), rel=1e-15)
    assert_same(bm25.idf["b"], LN(3) - LN(2.5))
    assert_same(bm25.get_scores([["a"]]), [[bm25.idf["a"] * (16 / 13), 0.0]])

    tfidf = ref.TFIDF()
    tfidf.set_model([["a", "b", "a"], ["b"]])
    assert_same(tfidf.idf, {"a": 0.0, "b": -0.4054651081081645})
    tfidf.set_model([["a"]])
    assert_same(tfidf.idf, {"a": -0.6931471805599453})


def test_bm25t_iteration_path():
    m = ref.BM25T()
    m.set_model([["a", "b"], ["b", "c"]])
    assert_same(m.optk_set, {"a": 1.099799843064689, "b": 0.5527368916545462, "c": 1.099799843064689})
    assert_same(m.tf, {"a": [1.0, 0.0], "b": [1.0, 1.0], "c": [0.0, 1.0]})
    steps = [m.compute_optimal_k("a", 1.5, 0.0, 0.05, n) for n in (0, 1, 2, 3, 100)]
    assert_same(steps, [1.5, 1.213868445827273, 1.099799843064689, 1.099799843064689, 1.099799843064689])
    assert_same(m.compute_optimal_k("b", 1.5, 0.0, 0.05, 1), 0.5527368916545462)

    twice = ref.BM25T()
    twice.set_model([["a", "a"], ["b", "c"]])
    assert_same(twice.optk_set["a"], 1.5)


FRUIT = [[["apple", "pear"], ["pear"]], [["apple", "apple", "plum"], []]]


def test_bm25f_worked_example():
    m = ref.BM25F()
    m.set_model(FRUIT)
    assert_same(
        [m.doc_n, m.dl, m.df, m.freq, m.avgdl, m.b, m.w],
        [2, [], {}, [], 0.0, [0.75, 0.75], [3.0, 1.0]],
    )
    assert_same(m.field_dl, [[2, 1], [3, 0]])
    assert_same(m.field_avgdl, [1.5, 1.5])
    assert_same(m.field_df, [{"apple": 1.0, "pear": 2.0}, {"apple": 1.0, "plum": 1.0}])
    assert_same(m.total_df, {"apple": 1.0, "pear": 2.0, "plum": 1.0})
    assert m.tf["apple"][0] == pytest.approx(620 / 353, rel=1e-15)
    assert_same([m.tf["apple"][1], m.tf["pear"], m.tf["plum"]], [0.0, [20 / 13, 20 / 11], [20 / 29, 0.0]])
    assert m.idf["apple"] == m.idf["plum"] == pytest.approx(LN(2), rel=1e-15)
    assert m.idf["pear"] == pytest.approx(LN(1.2), rel=1e-14)
    score = m.get_scores([["apple", "plum", "kiwi"]])[0]
    assert score[0] == pytest.approx(LN(2) * (620 / 353 + 20 / 29), rel=1e-14)
    assert score[1] == 0.0 and score[0] == pytest.approx(1.695, abs=1e-3)


@pytest.mark.parametrize(
    "fields, b, w",
    [(1, [0.75], [3.0]), (2, [0.75, 0.75], [3.0, 1.0]), (3, [0.75] * 3, [3.0, 1.0, 1.0])],
)
def test_bm25f_default_fitting(fields, b, w):
    m = ref.BM25F()
    m.set_model([[["t"]]] * fields)
    assert_same([m.b, m.w], [b, w])


def test_bm25f_retrieval():
    m = ref.BM25F()
    m.set_model(FRUIT)
    queries = [["pear"], ["apple", "plum", "kiwi"]]
    r0, r1 = {"id": "0"}, {"id": "1"}
    assert_same(m.get_topk_docs(queries, [r0, r1], 2), [[r1, r0], [r0, r1]])
    assert_same(m.get_topk_docs(queries, [r0, r1], 1), [[r1], [r0]])
    with pytest.raises(IndexError, match="exceeds"):
        m.get_topk_docs(queries, [r0, r1], 3)


def test_ranking_puts_nan_last_and_ties_by_index():
    m = ref.Base()
    m.doc_n = 6
    m.tf = {"x": [1.0, NAN, 2.0, -0.0, NAN, 0.0]}
    m.idf = {"x": 1.0}
    assert_same(m.get_topk([["x"]], 6), ([[2.0, 1.0, 0.0, 0.0, NAN, NAN]], [[2, 0, 3, 5, 1, 4]]))


@pytest.mark.parametrize(
    "cls, args, short",
    [
        (ref.BM25, (1.5, 0.75), "dl"),
        (ref.BM25, (1.5, 0.75), "freq"),
        (ref.TFIDF, (), "dl"),
        (ref.BM15, (1.5,), "freq"),
        (ref.BM25T, (1.5, 0.75, 0.05, 100), "dl"),
    ],
)
def test_short_statistics_raise_before_changing(cls, args, short):
    m = cls()
    m.init([["a"], ["a", "b"]])
    setattr(m, short, getattr(m, short)[:1])
    with pytest.raises(IndexError, match=short):
        m.set_tf(*args)
    assert m.tf == {}


def test_short_tf_and_docs_raise_before_n():
    m = _table_model()
    m.tf["y"] = [0.5, 0.5]
    m.get_scores([["x"]])  # y is not queried, so its short list is never read
    with pytest.raises(IndexError, match="tf"):
        m.get_topk([["x", "y"]], 4)
    with pytest.raises(IndexError, match="docs"):
        _table_model().get_topk_docs([["x"]], ["t0", "t1"], 4)


def test_bm25f_refusals():
    m = ref.BM25F()
    with pytest.raises(ValueError):
        m.set_model([[["a"], ["b"]], [["a"]]])
    assert_same(vars(m), vars(ref.BM25F()))
    m.set_model(FRUIT)
    for args in [(3, 1.5, [0.75] * 3, [1.0] * 3), (2, 1.5, [0.75], [1.0, 1.0]), (2, 1.5, [0.75] * 2, [])]:
        with pytest.raises(ValueError):
            m.set_tf(*args)


@settings(max_examples=30, deadline=None)
@given(
    first=sts.corpus_and_queries(),
    second=sts.corpus_and_queries(),
    kwargs=sts.model_kwargs("BM25T", degenerate=True),
)
def test_rebuild_equals_fresh_build(first, second, kwargs):
    used, fresh = ref.BM25T(), ref.BM25T()
    used.set_model(first[0], **kwargs)
    used.set_model(second[0], **kwargs)
    fresh.set_model(second[0], **kwargs)
    assert_same(vars(used), vars(fresh))


@settings(max_examples=30, deadline=None)
@given(data=sts.field_corpus_and_queries(), kwargs=sts.model_kwargs("BM25F", degenerate=True))
def test_bm25f_rebuild_equals_fresh_build(data, kwargs):
    used, fresh = ref.BM25F(), ref.BM25F()
    used.set_model(data[0], **kwargs)
    used.set_model(data[0][:1], **kwargs)
    fresh.set_model(data[0][:1], **kwargs)
    assert_same(vars(used), vars(fresh))
