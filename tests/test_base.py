"""Base: corpus statistics (init), the generic idf (set_idf), the model's
lifecycle and the four virtual slots as Python reaches them."""

import gc
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import rankvale
import reference as ref
import strategies as sts
from bits import assert_same
from conftest import SINGLE_FIELD, fields, key_orders

NAN = math.nan
LN = math.log


def test_worked_statistics_and_idf():
    m = rankvale.Base()
    m.init([["a", "a", "b"], [], ["b"]])
    assert_same(
        [m.doc_n, m.dl, m.freq, m.df, m.avgdl, m.idf, m.tf],
        [3, [3, 0, 1], [{"a": 2, "b": 1}, {}, {"b": 1}], {"a": 1.0, "b": 2.0}, 4 / 3, {}, {}],
    )
    m.set_idf()
    assert_same(m.idf, {"a": LN(4) - LN(1.5), "b": LN(4) - LN(2.5)})
    assert m.idf["a"] == pytest.approx(0.98083, abs=1e-5)
    assert m.idf["b"] == pytest.approx(0.47000, abs=1e-5)


def test_empty_corpus():
    m = rankvale.Base()
    m.idf = {"kept": 2.0}
    m.init([])
    m.set_idf()
    assert_same([m.doc_n, m.avgdl, m.dl, m.freq, m.df, m.idf, m.tf],
                [0, NAN, [], [], {}, {"kept": 2.0}, {}])


def test_terms_are_compared_byte_for_byte():
    m = rankvale.Base()
    long = ["x" * 40 + "a", "x" * 40 + "b", "x" * 8, "x" * 16, "x" * 7 + "\x00"]
    m.init([["A", "a", "", "a\x00", "\u00e9", "e\u0301"], [], [""], long + long[:2]])
    assert_same(m.df, {"A": 1.0, "a": 1.0, "": 2.0, "a\x00": 1.0, "\u00e9": 1.0, "e\u0301": 1.0,
                       **{term: 1.0 for term in long}})
    assert_same(m.freq[3], {**{term: 1 for term in long}, long[0]: 2, long[1]: 2})
    assert_same([m.dl, m.avgdl], [[6, 0, 1, 7], 14 / 4])


def test_term_in_every_document_keeps_a_positive_idf():
    m = rankvale.Base()
    m.init([["t", "u"], ["t"], ["t", "t"], ["t"]])
    m.set_idf()
    assert_same(m.idf["t"], LN(5) - LN(4.5))
    assert m.idf["t"] > 0.0


def test_set_idf_keeps_what_it_does_not_compute():
    m = rankvale.Base()
    m.init([["a"], ["b", "a"]])
    m.idf = {"x": -1.5, "a": 7.0}
    m.doc_n = 9  # used as it stands
    m.set_idf()
    assert_same(m.idf, {"x": -1.5, "a": LN(10) - LN(2.5), "b": LN(10) - LN(1.5)})


@given(data=st.data(), corpus=sts.corpora())
def test_statistics_match_reference(data, corpus):
    df = data.draw(sts.df_tables(["a", "b", "zz"]))
    doc_n = data.draw(st.one_of(st.none(), st.integers(0, 2**64 - 1)))
    m, r = rankvale.Base(), ref.Base()
    for model in (m, r):
        model.init(corpus)
        if doc_n is not None:
            model.doc_n = doc_n
        model.df = dict(model.df, **df)
        model.set_idf()
    assert_same(fields(m), fields(r))


@given(first=sts.corpus_and_queries(), second=sts.corpora(), tables=sts.odd_tables())
def test_init_on_a_used_model_counts_only_the_new_corpus(first, second, tables):
    m, r = rankvale.BM25(), ref.BM25()
    for model in (m, r):
        model.set_model(first[0])
        model.idf = dict(model.idf, **tables[2])
        model.init(second)  # idf and tf stay as they were
    assert_same(fields(m), fields(r))
    fresh = rankvale.Base()
    fresh.init(second)
    assert_same([m.doc_n, m.avgdl, m.dl, m.freq, m.df],
                [fresh.doc_n, fresh.avgdl, fresh.dl, fresh.freq, fresh.df])
    assert [list(d) for d in m.freq] == [list(d) for d in fresh.freq]


# -- the virtual slots -----------------------------------------------------------------

CORPUS = [["a", "b", "a"], ["b"], []]


def test_plain_base_slots_do_nothing():
    m = rankvale.Base()
    m.init(CORPUS)
    m.set_idf()
    m.tf = {"a": [1.0, 2.0, 3.0]}
    before = fields(m)
    m.set_tf(2.0, 0.5)
    m.set_model([["z"]], 1.5, 0.75)
    m.set_model(corpus=[["z"]], k=1.5, b=0.75)
    assert_same(fields(m), before)


@pytest.mark.parametrize("name", [n for n in SINGLE_FIELD if n != "BM25"])
def test_base_slots_on_classes_that_keep_them_do_nothing(name):
    m = getattr(rankvale, name)()
    m.set_model(CORPUS)
    before = fields(m)
    rankvale.Base.set_tf(m, 2.0, 0.5)
    rankvale.Base.set_model(m, [["z"]], 2.0, 0.5)
    assert_same(fields(m), before)


@given(data=sts.corpus_and_queries(), kwargs=sts.model_kwargs("BM25", degenerate=True),
       other=sts.model_kwargs("BM25", degenerate=True))
def test_base_slots_run_bm25s_own_operations(data, kwargs, other):
    corpus, queries = data
    through_base, direct, twin = rankvale.BM25(), rankvale.BM25(), ref.BM25()
    through_base.set_model([["stale"]])
    rankvale.Base.set_model(through_base, corpus, kwargs["k"], kwargs["b"])
    direct.set_model(corpus, **kwargs)
    twin.set_model(corpus, **kwargs)
    assert_same(fields(through_base), fields(direct))
    assert_same(fields(through_base), fields(twin))
    assert key_orders(through_base) == key_orders(twin)
    rankvale.Base.set_tf(through_base, other["k"], other["b"])
    ref.Base.set_tf(twin, other["k"], other["b"])
    assert_same(fields(through_base), fields(twin))


@pytest.mark.parametrize(
    "name, call",
    [
        ("TFIDF", lambda m: m.set_tf(1.5, 0.75)),
        ("TFIDF", lambda m: m.set_model(CORPUS, 1.5, 0.75)),
        ("BM11", lambda m: m.set_model(CORPUS, k=1.5, b=0.75)),
        ("BM15", lambda m: m.set_tf(1.5, 0.75)),
        ("BM25L", lambda m: m.set_tf(1.5, 0.75)),
        ("BM25Plus", lambda m: m.set_model(CORPUS, 1.5, 0.75, 1.0, 2.0)),
        ("BM25T", lambda m: m.set_tf(1.5, 0.75)),
    ],
)
def test_own_signatures_hide_base(name, call):
    m = getattr(rankvale, name)()
    m.set_model(CORPUS)
    before = fields(m)
    with pytest.raises(TypeError):
        call(m)
    assert_same(fields(m), before)


# -- the document count -----------------------------------------------------------------


def test_assigned_doc_n_is_the_models_own():
    m = rankvale.BM25()
    m.set_model(CORPUS)
    count = int("7" * 3) - 770  # a fresh int object, 7
    m.doc_n = count
    del count
    gc.collect()
    assert m.doc_n == 7
    m.tf = {"a": [0.5] * 7}
    assert_same(m.get_scores([["a"]]), [[0.5 * m.idf["a"] + 0.0] * 7])
    other = rankvale.BM25()
    other.doc_n = 3
    assert (m.doc_n, other.doc_n) == (7, 3)
    del m
    gc.collect()
    assert other.doc_n == 3


@pytest.mark.parametrize("value", [-1, 2**64, 3.0, "3", None])
def test_doc_n_refuses_what_does_not_fit(value):
    m = rankvale.Base()
    m.init(CORPUS)
    with pytest.raises(TypeError):
        m.doc_n = value
    assert m.doc_n == 3
    m.doc_n = 2**64 - 1
    assert m.doc_n == 2**64 - 1
