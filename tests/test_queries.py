"""get_scores, get_topk and get_topk_docs: the worked table, the n checks, the
ranking order (higher first, NaN last, ties by index) and inputs too short
for doc_n, against the dense reference bit for bit."""

import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import rankvale
import reference as ref
import strategies as sts
from bits import assert_same
from conftest import SINGLE_FIELD, assert_queries_match, fields

NAN = math.nan
INF = math.inf
EXCEEDS = r"^Parameter 'n' exceeds the document length\.$"


def table_model(cls=rankvale.Base):
    m = cls()
    m.doc_n = 3
    m.tf = {"x": [1.0, 0.0, 2.0], "y": [0.5, 0.5, 0.0], "w": [1.0, 2.0, 3.0]}
    m.idf = {"x": 2.0, "y": 1.0}  # w has no idf entry: it weighs 0.0
    return m


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda m: m.get_scores([["x", "y"], ["x", "x"], ["z"], [], ["w"], ["x", "w"]]),
         [[2.5, 0.5, 4.0], [4.0, 0.0, 8.0], [0.0] * 3, [0.0] * 3, [0.0] * 3, [2.0, 0.0, 4.0]]),
        (lambda m: m.get_topk([["x", "y"]], 2), ([[4.0, 2.5]], [[2, 0]])),
        (lambda m: m.get_topk([["x", "y"]], 3), ([[4.0, 2.5, 0.5]], [[2, 0, 1]])),
        (lambda m: m.get_topk(queries=[["x", "y"]], n=1), ([[4.0]], [[2]])),
        (lambda m: m.get_topk([["x"], []], 0), ([[], []], [[], []])),
        (lambda m: m.get_topk([], 3), ([], [])),
        (lambda m: m.get_topk([], 0), ([], [])),
        (lambda m: m.get_topk_docs([["x", "y"]], ["t0", "t1", "t2"], 2), [["t2", "t0"]]),
        (lambda m: m.get_topk_docs(queries=[["x", "y"], ["y"]], docs=["t0", "t1", "t2"], n=3),
         [["t2", "t0", "t1"], ["t0", "t1", "t2"]]),
        (lambda m: m.get_topk_docs([["x"], []], ["t0", "t1", "t2"], 0), [[], []]),
        (lambda m: m.get_topk_docs([], ["t0", "t1", "t2"], 3), []),
    ],
)
@pytest.mark.parametrize("cls", [rankvale.Base, rankvale.BM25, rankvale.TFIDF])
def test_worked_table(cls, call, expected):
    m = table_model(cls)
    before = fields(m)
    assert_same(call(m), expected)
    assert_same(fields(m), before)


@pytest.mark.parametrize("queries", [[["x", "y"]], []])
def test_n_beyond_doc_n(queries):
    m = table_model()
    with pytest.raises(IndexError, match=EXCEEDS):
        m.get_topk(queries, 4)
    with pytest.raises(IndexError, match=EXCEEDS):
        m.get_topk_docs(queries, ["t0", "t1", "t2"], 4)
    with pytest.raises(IndexError, match=EXCEEDS):
        m.get_topk_docs(queries, ["t0", "t1", "t2", "t3", "t4"], 4)


@pytest.mark.parametrize("name", ["Base"] + SINGLE_FIELD)
def test_fresh_model_queries(name):
    m = getattr(rankvale, name)()
    queries = [["a"], []]
    assert_same(m.get_scores(queries), [[], []])
    with pytest.raises(IndexError, match=EXCEEDS):
        m.get_topk(queries)  # n defaults to 5
    with pytest.raises(IndexError, match=EXCEEDS):
        m.get_topk_docs(queries, ["t0"] * 6)
    assert_same(m.get_topk(queries, 0), ([[], []], [[], []]))
    assert_same(m.get_topk_docs(queries, [], 0), [[], []])


def test_n_defaults_to_5():
    m = rankvale.BM25()
    m.set_model([["a"]] * 7)
    assert_same(m.get_topk([["a"]]), ([[m.get_scores([["a"]])[0][0]] * 5], [[0, 1, 2, 3, 4]]))
    assert m.get_topk_docs([["a"]], list("abcdefg")) == [list("abcde")]


def test_built_empty_corpus_scores_nothing():
    for name in SINGLE_FIELD:
        m = getattr(rankvale, name)()
        m.set_model([])
        assert_same([m.tf, m.get_scores([["a"], []])], [{}, [[], []]], name)


# -- ranking ------------------------------------------------------------------------


def test_nan_ranks_after_every_number_and_ties_keep_index_order():
    m = rankvale.Base()
    m.doc_n = 6
    m.tf = {"x": [1.0, NAN, 2.0, -0.0, NAN, 0.0]}
    m.idf = {"x": 1.0}
    assert_same(m.get_topk([["x"]], 6), ([[2.0, 1.0, 0.0, 0.0, NAN, NAN]], [[2, 0, 3, 5, 1, 4]]))
    assert m.get_topk_docs([["x"]], list("abcdef"), 6) == [list("cadfbe")]


@pytest.mark.parametrize(
    "column, idf",
    [
        ([0.5] * 40, 1.0),  # every document ties
        ([NAN] * 30 + [-INF, 3.0] + [NAN] * 8, 1.0),  # a NaN fill with two numbers
        ([1.0, 2.0] * 20, 1.0),  # two tied classes, interleaved
        ([0.0] * 17 + [1.0] + [0.0] * 20, INF),  # 0 x inf: NaN everywhere but one
        ([-1.0] * 25 + [2.0, NAN, -1.0, 2.0] + [-1.0] * 11, -0.5),  # negative idf reverses
    ],
)
def test_ranking_of_many_ties_beyond_16_documents(column, idf):
    m, r = rankvale.Base(), ref.Base()
    for model in (m, r):
        model.doc_n = len(column)
        model.tf = {"x": column, "y": column[::-1]}
        model.idf = {"x": idf, "y": 1.0}
    assert_queries_match(m, r, [["x"], ["y", "x"], ["zz"], []])


@st.composite
def tie_heavy_corpora(draw):
    """17 to 60 short documents over two or three terms: scores tie often."""
    vocab = draw(st.sampled_from([["a", "b"], ["a", "b", "c"], ["a", ""]]))
    corpus = draw(sts.corpora(vocab, min_docs=17, max_docs=60, max_len=3))
    queries = draw(sts.query_batches(vocab, min_queries=1, max_queries=3, max_len=3))
    return corpus, queries


@pytest.mark.parametrize("name", ["BM25", "BM25L", "BM25Plus", "TFIDF", "BM25T"])
@given(data=tie_heavy_corpora(), kwargs=st.data())
def test_ranking_of_built_models_with_many_ties(name, data, kwargs):
    corpus, queries = data
    params = kwargs.draw(sts.model_kwargs(name, degenerate=True))
    m, r = getattr(rankvale, name)(), ref.CLASSES[name]()
    m.set_model(corpus, **params)
    r.set_model(corpus, **params)
    assert_queries_match(m, r, queries)


def test_exact_scores_decide_even_when_sums_round_differently():
    """Summed in token order (y, z, x) document 4 scores 1 + 2**-52; summed in any
    order that starts with x it comes to 1.0 and would tie document 0."""
    tiny = 2.0**-53
    m, r = rankvale.Base(), ref.Base()
    for model in (m, r):
        model.doc_n = 10
        model.tf = {
            "x": [1.0, 1.5, 0.0, 0.0, 1.0] + [0.0] * 5,
            "y": [0.0, 0.0, 5.0, 0.0, tiny] + [0.0] * 5,
            "z": [0.0, 0.0, 0.0, 6.0, tiny] + [0.0] * 5,
        }
        model.idf = {"x": 1.0, "y": 1.0, "z": 1.0}
    assert_same(m.get_topk([["y", "z", "x"]], 4), ([[6.0, 5.0, 1.5, 1.0 + 2 * tiny]], [[3, 2, 1, 4]]))
    assert_queries_match(m, r, [["y", "z", "x"], ["x", "y", "z"], ["z", "y", "x", "x"]])


# -- tables assigned from Python -------------------------------------------------------


@given(tables=sts.odd_tables(max_docs=8, extra=2), data=st.data())
def test_assigned_tables_match_reference(tables, data):
    doc_n, tf, idf, queries = tables
    docs = data.draw(sts.doc_texts(doc_n, extra=2))
    m, r = rankvale.Base(), ref.Base()
    for model in (m, r):
        model.doc_n = doc_n
        model.tf = tf
        model.idf = idf
    assert_same([m.tf, m.idf], [tf, idf])
    before = fields(m)
    assert_queries_match(m, r, queries, docs)
    assert_same(fields(m), before)


@given(tables=sts.odd_tables(max_docs=6), grow=st.integers(0, 2), data=st.data())
def test_assigned_tables_too_short_for_doc_n(tables, grow, data):
    doc_n, tf, idf, queries = tables
    docs = data.draw(sts.doc_texts(doc_n))  # short too once doc_n grows
    m, r = rankvale.Base(), ref.Base()
    for model in (m, r):
        model.tf = tf
        model.idf = idf
        model.doc_n = doc_n + grow
    assert_queries_match(m, r, queries, docs)


@pytest.mark.parametrize("name", SINGLE_FIELD)
@given(data=sts.corpus_and_queries(), doc_n=st.integers(0, 10), params=st.data())
def test_built_model_with_an_assigned_doc_n(name, data, doc_n, params):
    corpus, queries = data
    kwargs = params.draw(sts.model_kwargs(name, degenerate=True))
    m, r = getattr(rankvale, name)(), ref.CLASSES[name]()
    for model in (m, r):
        model.set_model(corpus, **kwargs)
        model.doc_n = doc_n
    assert_same(fields(m), fields(r))
    assert_queries_match(m, r, queries)


@pytest.mark.parametrize(
    "call",
    [
        lambda m, n: m.get_scores([["x"], ["zz", "y"]]),
        lambda m, n: m.get_topk([["x"], ["zz", "y"]], n),
        lambda m, n: m.get_topk_docs([["x"], ["zz", "y"]], ["t0", "t1", "t2"], n),
    ],
    ids=["get_scores", "get_topk", "get_topk_docs"],
)
@pytest.mark.parametrize("n", [0, 3, 4])
def test_short_tf_list_raises_naming_the_term(call, n):
    m = table_model()
    m.tf = {"x": [1.0, 0.0, 2.0], "y\u00e9": [1.0], "y": [0.5, 0.5]}
    before = fields(m)
    with pytest.raises(IndexError, match="tf") as raised:
        call(m, n)
    assert "'y'" in str(raised.value) and "exceeds" not in str(raised.value)
    assert_same(fields(m), before)
    # a short list that no query token uses is never read
    assert_same(m.get_topk([["x"]], 3), ([[4.0, 2.0, 0.0]], [[2, 0, 1]]))


@pytest.mark.parametrize("n", [0, 2, 3, 4])
@pytest.mark.parametrize("queries", [[["x"]], []])
def test_short_docs_list_raises_naming_docs(queries, n):
    m = table_model()
    with pytest.raises(IndexError, match="docs") as raised:
        m.get_topk_docs(queries, ["t0", "t1"], n)
    assert "exceeds" not in str(raised.value)


@st.composite
def tie_heavy_tables(draw):
    """17 to 50 documents; columns drawn from a few values (NaN, infinities and
    zeros among them), so fills are often nonzero and scores tie."""
    doc_n = draw(st.integers(17, 50))
    pool = draw(st.lists(st.sampled_from([0.0, -0.0, 1.0, 0.5, -2.0, NAN, INF, -INF, 3.0]),
                         min_size=1, max_size=3))
    column = st.lists(st.sampled_from(pool), min_size=doc_n, max_size=doc_n + 2)
    tf = draw(st.dictionaries(st.sampled_from(["x", "y", "z"]), column, min_size=1))
    idf = draw(st.dictionaries(st.sampled_from(["x", "y", "z"]),
                               st.sampled_from([1.0, 2.0, -1.0, 0.0, -0.0, NAN, INF, 0.25])))
    queries = draw(st.lists(st.lists(st.sampled_from(["x", "y", "z", "w"]), max_size=4),
                            min_size=1, max_size=3))
    return doc_n, tf, idf, queries


@given(tables=tie_heavy_tables())
def test_ranking_of_assigned_tables_with_many_ties(tables):
    doc_n, tf, idf, queries = tables
    m, r = rankvale.Base(), ref.Base()
    for model in (m, r):
        model.doc_n = doc_n
        model.tf = tf
        model.idf = idf
    assert_queries_match(m, r, queries)
