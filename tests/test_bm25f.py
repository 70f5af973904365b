"""BM25F: the multi-field model and its retrieval of field records.

Worked examples with their stated values, then every table and every query
result checked bit for bit against the dense reference, on random field
corpora, degenerate parameters and tables assigned from Python; then the
refusals, each of which must leave the model as it was.
"""

import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import rankvale
import reference as ref
import strategies as sts
from bits import assert_same

NAN = math.nan
INF = math.inf
LN = math.log

FRUIT = [[["apple", "pear"], ["pear"]], [["apple", "apple", "plum"], []]]
R0, R1 = {"id": "0", "title": "apple pear"}, {"id": "1", "title": "pear"}

ATTRIBUTES = ("doc_n", "avgdl", "dl", "df", "idf", "tf", "freq",
              "k", "b", "w", "field_avgdl", "field_dl", "total_df", "field_freq")


def state(model):
    """Every attribute, plus the key order of every dict handed out."""
    values = {name: getattr(model, name) for name in ATTRIBUTES}
    values["orders"] = [list(model.tf), list(model.idf), list(model.total_df)]
    return values


def tables(model):
    return {name: getattr(model, name) for name in ATTRIBUTES}


def twins():
    return rankvale.BM25F(), ref.BM25F()


def outcome(call):
    try:
        return ("ok", call())
    except (IndexError, ValueError) as error:
        return ("raises", type(error))


def assert_queries_match(model, twin, queries):
    """get_scores, get_topk and get_topk_docs for every n from 0 to N + 1."""
    docs = [{"id": str(i)} for i in range(twin.doc_n)]
    assert_same(outcome(lambda: model.get_scores(queries)),
                outcome(lambda: twin.get_scores(queries)), "get_scores")
    for n in range(twin.doc_n + 2):
        assert_same(outcome(lambda: model.get_topk(queries, n)),
                    outcome(lambda: twin.get_topk(queries, n)), "get_topk n=%d" % n)
        assert_same(outcome(lambda: model.get_topk_docs(queries, docs, n)),
                    outcome(lambda: twin.get_topk_docs(queries, docs, n)),
                    "get_topk_docs n=%d" % n)


# -- worked examples ------------------------------------------------------------------


def test_worked_example():
    m, twin = twins()
    m.set_model(FRUIT)
    twin.set_model(FRUIT)
    assert_same(tables(m), {name: getattr(twin, name) for name in ATTRIBUTES})
    assert_same(
        [m.doc_n, m.dl, m.df, m.freq, m.avgdl, m.k, m.b, m.w],
        [2, [], {}, [], 0.0, 1.5, [0.75, 0.75], [3.0, 1.0]],
    )
    assert_same(m.field_dl, [[2, 1], [3, 0]])
    assert_same(m.field_avgdl, [1.5, 1.5])
    assert_same(m.total_df, {"apple": 1.0, "pear": 2.0, "plum": 1.0})
    assert_same(m.field_freq, [[{"apple": 1, "pear": 1}, {"pear": 1}],
                               [{"apple": 2, "plum": 1}, {}]])
    assert list(m.tf) == list(m.idf) == ["apple", "pear", "plum"]
    expected = [620 / 353, 0.0, 20 / 13, 20 / 11, 20 / 29, 0.0]
    got = m.tf["apple"] + m.tf["pear"] + m.tf["plum"]
    assert got == pytest.approx(expected, rel=1e-15, abs=0.0)
    assert_same([got[1], got[5]], [0.0, 0.0])
    assert m.idf["apple"] == m.idf["plum"] == pytest.approx(LN(2), rel=1e-15)
    assert m.idf["pear"] == pytest.approx(LN(1.2), rel=1e-14)
    queries = [["apple", "plum", "kiwi"]]
    score = m.get_scores(queries)
    assert_same(score, twin.get_scores(queries))
    assert score[0][0] == pytest.approx(1.695, abs=1e-3)
    assert score[0][0] == pytest.approx(LN(2) * (620 / 353 + 20 / 29), rel=1e-14)
    assert_same(score[0][1], 0.0)


@pytest.mark.parametrize(
    "fields, kwargs, b, w",
    [
        (1, {}, [0.75], [3.0]),
        (2, {}, [0.75, 0.75], [3.0, 1.0]),
        (3, {}, [0.75] * 3, [3.0, 1.0, 1.0]),
        (2, {"b": [0.5, 0.6, 0.7], "w": []}, [0.5, 0.6], [1.0, 1.0]),
        (2, {"b": (0.5,), "w": [2, 3, 4]}, [0.5, 0.75], [2.0, 3.0]),
        (0, {}, [], []),
    ],
)
def test_b_and_w_fitted_to_the_fields(fields, kwargs, b, w):
    m = rankvale.BM25F()
    m.set_model([[["t"], ["u", "t"]]] * fields, **kwargs)
    assert_same([m.b, m.w], [b, w])
    assert_same(m.doc_n, 2 if fields else 0)


def test_retrieval_example():
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    queries = [["pear"], ["apple", "plum", "kiwi"]]
    assert_same(m.get_topk_docs(queries, [R0, R1], 2), [[R1, R0], [R0, R1]])
    assert_same(m.get_topk_docs(queries, [R0, R1], 1), [[R1], [R0]])
    assert_same(m.get_topk_docs(queries=queries, docs=[R0, R1][::-1], n=0), [[], []])
    for batch in (queries, []):
        with pytest.raises(IndexError, match=r"^Parameter 'n' exceeds the document length\.$"):
            m.get_topk_docs(batch, [R0, R1], 3)


def test_returned_records_are_new():
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    docs = [dict(R0), dict(R1), {"id": "never"}]
    first = m.get_topk_docs([["pear"]], docs, 2)
    assert first[0][0] is not docs[1]
    first[0][0]["id"] = "changed"
    first[0][1].clear()
    assert_same(docs, [R0, R1, {"id": "never"}])
    assert_same(m.get_topk_docs([["pear"]], docs, 2), [[R1, R0]])


@pytest.mark.parametrize(
    "docs",
    [
        ["text0", "text1"],
        [R0, {"id": 1}],
        [R0, {1: "one"}],
        [R0, R1, None],  # checked in full, not only up to N
        "RR",
    ],
)
def test_records_must_be_dicts_of_str(docs):
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    with pytest.raises(TypeError):
        m.get_topk_docs([["pear"]], docs, 1)


def test_short_docs_raise_before_n():
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    # Too short wins over n out of range: the docs are checked first.
    for n in (1, 3):
        with pytest.raises(IndexError, match="docs"):
            m.get_topk_docs([["pear"]], [R0], n)


def test_ranking_puts_nan_last_and_ties_by_index():
    # k = 0: a present term weighs 1.0, an absent one 0 / 0.
    m, twin = twins()
    corpus = [[["x"], [], ["x"], [], ["y"]], [[], ["y"], [], [], ["x"]]]
    m.set_model(corpus, k=0.0)
    twin.set_model(corpus, k=0.0)
    assert math.isnan(m.tf["x"][1]) and m.tf["x"][0] == 1.0
    assert_same(m.get_topk([["x"]], 5), twin.get_topk([["x"]], 5))
    assert m.get_topk([["x"]], 5)[1] == [[0, 2, 4, 1, 3]]
    docs = [{"id": str(i)} for i in range(5)]
    assert [d["id"] for d in m.get_topk_docs([["x"]], docs, 5)[0]] == list("02413")


# -- against the reference ------------------------------------------------------------


@given(data=sts.field_corpus_and_queries(), kwargs=sts.model_kwargs("BM25F", degenerate=True))
def test_build_matches_reference(data, kwargs):
    corpus, queries = data
    m, twin = twins()
    m.set_model(corpus, **kwargs)
    twin.set_model(corpus, **kwargs)
    assert_same(tables(m), {name: getattr(twin, name) for name in ATTRIBUTES})
    assert_queries_match(m, twin, queries)


# Parameters outside k > 0, 0 <= b < 1, finite w >= 0 put values other than +0.0 where a
# term is absent: whole columns of NaN, -0.0, infinities, per document.
DEGENERATE = [
    pytest.param({"b": [1.0, 1.0]}, id="b=1 with empty fields"),
    pytest.param({"b": [1.0, 0.5], "w": [0.0, 1.0]}, id="b=1, w=0"),
    pytest.param({"k": 0.0}, id="k=0"),
    pytest.param({"k": -0.0, "b": [0.0, 1.0]}, id="k=-0.0"),
    pytest.param({"k": -1.0}, id="k<0"),
    pytest.param({"k": INF}, id="k=inf"),
    pytest.param({"w": [-1.0, 2.0]}, id="w<0"),
    pytest.param({"w": [-0.0, -0.0]}, id="w=-0.0"),
    pytest.param({"w": [INF, 1.0]}, id="w=inf"),
    pytest.param({"w": [NAN, 1.0]}, id="w=nan"),
    pytest.param({"b": [NAN, 0.75]}, id="b=nan"),
    pytest.param({"b": [2.0, -1.0]}, id="b>1, b<0"),
    pytest.param({"k": NAN, "b": [1.0]}, id="k=nan"),
]
# Fields with empty documents (length classes 0), empty fields and shared terms.
DEGENERATE_CORPUS = [
    [["a", "b"], [], ["b", "b", "c"], [], ["a"]],
    [[], [], [], [], []],
    [["c"], ["a"], [], ["b", "a"], []],
]


@pytest.mark.parametrize("kwargs", DEGENERATE)
def test_degenerate_parameters_match_reference(kwargs):
    m, twin = twins()
    for fields in (DEGENERATE_CORPUS, DEGENERATE_CORPUS[::-1], DEGENERATE_CORPUS[:1]):
        m.set_model(fields, **kwargs)
        twin.set_model(fields, **kwargs)
        assert_same(tables(m), {name: getattr(twin, name) for name in ATTRIBUTES})
        assert_queries_match(m, twin, [["a"], ["b", "c", "zz"], ["c", "c"], []])


def odd_columns(vocab, doc_n):
    """tf lists of doc_n to doc_n + 2 values: odd floats, runs of a repeated value."""
    value = st.one_of(sts.odd_floats(), st.sampled_from((0.0, -0.0, 1.0)))
    column = st.one_of(
        st.lists(value, min_size=doc_n, max_size=doc_n + 2),
        st.tuples(value, st.integers(doc_n, doc_n + 2)).map(lambda vn: [vn[0]] * vn[1]),
    )
    return st.dictionaries(st.sampled_from(list(vocab) + ["zz"]), column, max_size=len(vocab) + 1)


@st.composite
def rebuilt_models(draw):
    """A build, then tables assigned from Python, then a direct set_tf."""
    vocab = draw(sts.vocabularies())
    corpus = draw(sts.field_corpora(vocab))
    build = draw(sts.model_kwargs("BM25F", degenerate=True))
    doc_n = len(corpus[0])
    assigned = draw(st.one_of(st.just({}), odd_columns(vocab, doc_n)))
    smaller_n = draw(st.one_of(st.none(), st.integers(0, doc_n)))
    fields = len(corpus)
    field_n = draw(st.integers(0, fields))
    again = draw(sts.model_kwargs("BM25F", degenerate=True))
    # b and w may be longer than field_n, never shorter
    b = again["b"] + [0.75] * (field_n - len(again["b"]))
    w = again["w"] + [1.0] * (field_n - len(again["w"]))
    queries = draw(sts.query_batches(vocab))
    return corpus, build, assigned, smaller_n, (field_n, again["k"], b, w), queries


@given(case=rebuilt_models())
def test_direct_set_tf_adds_and_saturates_like_reference(case):
    corpus, build, assigned, smaller_n, args, queries = case
    m, twin = twins()
    for model in (m, twin):
        model.set_model(corpus, **build)
        tf = dict(model.tf)
        tf.update(assigned)
        model.tf = tf
        if smaller_n is not None:
            model.doc_n = smaller_n
    assert_same(outcome(lambda: m.set_tf(*args)), outcome(lambda: twin.set_tf(*args)))
    assert_same(tables(m), {name: getattr(twin, name) for name in ATTRIBUTES})
    assert_queries_match(m, twin, queries)


@pytest.mark.parametrize(
    "corpus, kwargs, doc_n, field_n",
    [
        (FRUIT, {}, None, 2),
        # NaN where a field is empty, in every term's column, before and after
        (DEGENERATE_CORPUS, {"b": [1.0, 1.0, 1.0]}, None, 3),
        (DEGENERATE_CORPUS, {"b": [1.0, 0.5, 1.0], "w": [-1.0, 2.0, 1.0]}, None, 3),
        # fewer fields: old entries of the other fields are no postings any more
        (DEGENERATE_CORPUS, {"b": [1.0, 1.0, 1.0]}, None, 1),
        # columns longer than doc_n keep their values from doc_n on
        (DEGENERATE_CORPUS, {"b": [1.0, 1.0, 1.0]}, 3, 3),
        (DEGENERATE_CORPUS, {"k": 0.0}, 2, 2),
    ],
)
def test_set_tf_on_a_built_model_adds_and_saturates_again(corpus, kwargs, doc_n, field_n):
    m, twin = twins()
    for model in (m, twin):
        model.set_model(corpus, **kwargs)
        if doc_n is not None:
            model.doc_n = doc_n
        model.set_tf(field_n, 1.5, [0.75, 1.0, 0.75], [3.0, 1.0, 1.0])
        model.set_idf()
    assert_same(tables(m), {name: getattr(twin, name) for name in ATTRIBUTES})
    assert_queries_match(m, twin, [["a"], ["b", "c", "zz"], ["apple", "pear"]])


def test_set_idf_uses_total_df_and_doc_n():
    m, twin = twins()
    m.set_model(FRUIT)
    twin.set_model(FRUIT)
    apple = m.idf["apple"]
    for model in (m, twin):
        model.total_df = {"pear": 5.0, "new": 0.0}
        model.doc_n = 9
        model.set_idf()
    assert_same(m.idf, twin.idf)
    assert_same(m.idf["apple"], apple)  # kept: apple is no longer in total_df
    assert_same(m.idf["new"], LN(10) - LN(0.5))


# -- decisions: rebuilds and refusals ---------------------------------------------------


@given(first=sts.field_corpus_and_queries(), second=sts.field_corpus_and_queries(),
       kwargs=sts.model_kwargs("BM25F", degenerate=True))
def test_rebuild_equals_fresh_build(first, second, kwargs):
    used, fresh = rankvale.BM25F(), rankvale.BM25F()
    used.set_model(first[0], **kwargs)
    used.tf = dict(used.tf, zz=[1.0] * (used.doc_n + 1))
    used.idf = dict(used.idf, zz=2.0)
    used.set_model(second[0], **kwargs)
    fresh.set_model(second[0], **kwargs)
    assert_same(state(used), state(fresh))
    assert_queries_match(used, fresh, second[1])


def test_rebuild_with_no_fields_empties_the_model():
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    m.set_model([], k=2.0, b=[0.5], w=[2.0])
    assert_same(state(m), state(rankvale.BM25F()) | {"k": 2.0})


@pytest.mark.parametrize(
    "corpus",
    [
        [[["a"], ["b"]], [["a"]]],
        [[["a"]], [["a"]], []],
        [[], [["a"]]],
    ],
)
def test_fields_of_unequal_length_refused_before_any_change(corpus):
    m = rankvale.BM25F()
    m.set_model(FRUIT, k=1.2)
    before = state(m)
    with pytest.raises(ValueError, match="field"):
        m.set_model(corpus, k=9.0, b=[1.0], w=[1.0])
    assert_same(state(m), before)
    twin = ref.BM25F()
    with pytest.raises(ValueError):
        twin.set_model(corpus)


def _shorten(name, length):
    def change(m):
        if name == "tf":
            m.tf = dict(m.tf, pear=m.tf["pear"][:length])
        else:
            table = getattr(m, name)
            table[1] = table[1][:length]
            setattr(m, name, table)
    return change


@pytest.mark.parametrize(
    "change, args, error, match",
    [
        (None, (3, 1.5, [0.75] * 3, [1.0] * 3), ValueError, "field_n"),
        (None, (2, 1.5, [0.75], [1.0, 1.0]), ValueError, r"\bb\b"),
        (None, (2, 1.5, [0.75] * 2, []), ValueError, r"\bw\b"),
        (lambda m: setattr(m, "field_avgdl", [1.5]), (2, 1.5, [0.75] * 2, [1.0] * 2),
         ValueError, "field_n"),
        (lambda m: setattr(m, "field_freq", m.field_freq[:1]), (2, 1.5, [0.75] * 2, [1.0] * 2),
         ValueError, "field_n"),
        (_shorten("field_dl", 1), (2, 1.5, [0.75] * 2, [1.0] * 2), IndexError, "field_dl"),
        (_shorten("field_freq", 1), (2, 1.5, [0.75] * 2, [1.0] * 2), IndexError, "field_freq"),
        (_shorten("tf", 1), (0, 1.5, [], []), IndexError, "pear"),
    ],
)
def test_set_tf_refusals_change_nothing(change, args, error, match):
    m, twin = twins()
    for model in (m, twin):
        model.set_model(FRUIT)
        if change is not None:
            change(model)
    before = state(m)
    with pytest.raises(error, match=match):
        m.set_tf(*args)
    with pytest.raises(error):
        twin.set_tf(*args)
    assert_same(state(m), before)


def test_shortened_tables_beyond_the_used_fields_are_not_read():
    m, twin = twins()
    for model in (m, twin):
        model.set_model(FRUIT)
        _shorten("field_dl", 0)(model)
        model.set_tf(1, 1.5, [0.75], [3.0])
    assert_same(tables(m), {name: getattr(twin, name) for name in ATTRIBUTES})


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.set_model([["a", "b"]]),  # a corpus, not a field corpus
        lambda m: m.set_model(["ab"]),
        lambda m: m.set_model(FRUIT, b=0.75),
        lambda m: m.set_model(FRUIT, w=["x"]),
        lambda m: m.set_tf(-1, 1.5, [], []),
        lambda m: m.set_tf(1.0, 1.5, [0.75], [1.0]),
        lambda m: m.get_topk_docs([["pear"]], [R0, R1], -1),
    ],
)
def test_wrong_argument_types_refused(call):
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    before = state(m)
    with pytest.raises(TypeError):
        call(m)
    assert_same(state(m), before)


def test_attributes_are_copies_and_assignable():
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    m.field_dl[0][0] = 99
    m.field_freq[0][0]["apple"] = 99
    m.b.append(1.0)
    assert_same([m.field_dl, m.field_freq[0][0], m.b], [[[2, 1], [3, 0]], {"apple": 1, "pear": 1},
                                                        [0.75, 0.75]])
    m.field_dl = [[1, 2], (3, 4)]
    m.field_freq = [[{"x": 2}, {}]]
    m.field_avgdl = [2.5]
    m.total_df = {"x": 1.0}
    m.w = (1, 2)
    assert_same([m.field_dl, m.field_freq, m.field_avgdl, m.total_df, m.w],
                [[[1, 2], [3, 4]], [[{"x": 2}, {}]], [2.5], {"x": 1.0}, [1.0, 2.0]])
    assert not hasattr(m, "field_df")


def test_base_methods_keep_their_own_meaning():
    m = rankvale.BM25F()
    m.set_model(FRUIT)
    before = state(m)
    rankvale.Base.set_model(m, [["a"]], 1.0, 1.0)
    rankvale.Base.set_tf(m, 1.0, 1.0)
    assert_same(state(m), before)
    m.init([["x", "x"], []])  # the generic pass: statistics only
    assert_same([m.dl, m.freq, m.tf], [[2, 0], [{"x": 2}, {}], before["tf"]])
