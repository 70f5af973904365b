"""Model files and corpus files: what is written, what is read back, and what a failing
save or load leaves behind.

Numbers go through the file bit for bit, so every comparison uses bits.assert_same
(NaN equals NaN, +0.0 differs from -0.0) and scores are checked against the dense
reference model.
"""

import builtins
import gc
import math
import os
import pickle
import struct
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given
from hypothesis import strategies as st

import rankvale
import reference as ref
import strategies as sts
from bits import assert_same
from conftest import SINGLE_FIELD, assert_queries_match, fields, key_orders

COMMON = ["dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]
WRITE_ORDER = {
    "TFIDF": ["dl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25": ["k", "b"] + COMMON,
    "BM11": ["k"] + COMMON,
    "BM15": ["k"] + COMMON,
    "BM25L": ["k", "b", "delta"] + COMMON,
    "BM25Plus": ["k", "b", "delta"] + COMMON,
    "BM25T": ["k", "b", "eps", "max_iter", "optk_set"] + COMMON,
    "BM25F": ["k", "b", "w", "doc_n", "field_dl", "field_avgdl", "field_freq", "field_df",
              "total_df", "tf", "idf"],
}
READ_ORDER = dict(WRITE_ORDER)
READ_ORDER["BM25F"] = ["k", "b", "w", "field_dl", "field_avgdl", "doc_n", "field_freq",
                       "total_df", "field_df", "tf", "idf"]
ALL = SINGLE_FIELD + ["BM25F"]
# Fields that a class's file leaves out; a load keeps them as they were.
NOT_IN_FILE = {"TFIDF": ("avgdl",), "BM25F": ("dl", "avgdl", "df", "freq")}
BM25F_FIELDS = ("k", "b", "w", "field_avgdl", "field_dl", "total_df", "field_freq")

CORPUS = [["quick", "fox", "quick"], ["lazy", "dog"], [], ["fox", "d\u00e9j\u00e0", "dog", "fox"]]
OTHER_CORPUS = [["red"], ["green", "red", "blue"], ["blue", "blue"]]
# BM25F documents: a title field and a body field.
FIELDS = [[["fox"], ["dog", "lazy"], [], ["d\u00e9j\u00e0"]], CORPUS]
OTHER_FIELDS = [[["red"], [], ["blue"]], OTHER_CORPUS]
QUERIES = [["fox"], ["dog", "quick", "unknown"], [], ["d\u00e9j\u00e0", "fox", "fox"]]


# Parameters other than the defaults, so that a field a load replaced always shows.
SOURCE_PARAMETERS = {
    "TFIDF": {},
    "BM25": {"k": 1.2, "b": 0.6},
    "BM11": {"k": 1.1},
    "BM15": {"k": 0.9},
    "BM25L": {"k": 1.3, "b": 0.5, "delta": 0.4},
    "BM25Plus": {"k": 1.4, "b": 0.55, "delta": 0.7},
    "BM25T": {"k": 1.25, "b": 0.65, "eps": 0.01, "max_iter": 7},
    "BM25F": {"k": 1.35, "b": [0.5, 0.9], "w": [2.0, 0.5]},
}


def build(name, corpus=None, **kwargs):
    """The module model and its reference twin, built alike."""
    if corpus is None:
        corpus = FIELDS if name == "BM25F" else CORPUS
    elif corpus is OTHER_CORPUS and name == "BM25F":
        corpus = OTHER_FIELDS
    model, twin = getattr(rankvale, name)(), getattr(ref, name)()
    if name != "Base":
        model.set_model(corpus, **kwargs)
        twin.set_model(corpus, **kwargs)
    return model, twin


def read_file(path):
    with open(path, "rb") as f:
        return pickle.load(f)


def write_file(path, obj, protocol=None):
    with open(path, "wb") as f:
        pickle.dump(obj, f, protocol)
    return path


def float_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def all_fields(model):
    """Every attribute of the model, read from Python."""
    if type(model).__name__ != "BM25F":
        return fields(model)
    found = {}
    for name in ("doc_n", "avgdl", "dl", "df", "idf", "tf", "freq") + BM25F_FIELDS:
        found[name] = getattr(model, name)
    return found


def file_fields(model):
    """all_fields(model) less those that the class's file leaves out."""
    found = all_fields(model)
    for name in NOT_IN_FILE.get(type(model).__name__, ()):
        del found[name]
    return found


def kept_fields(model):
    """The fields that the class's file leaves out."""
    found = all_fields(model)
    return {name: found[name] for name in NOT_IN_FILE.get(type(model).__name__, ())}


def queries_match(model, twin, queries):
    """assert_queries_match, with records for BM25F's get_topk_docs."""
    docs = None
    if type(model).__name__ == "BM25F":
        docs = [{"id": str(i)} for i in range(twin.doc_n)]
    assert_queries_match(model, twin, queries, docs)


def file_view(model, twin):
    """What the model's file must hold: its attributes under its keys, in write order.
    BM25F's field_df has no attribute; the reference twin's stands in for it."""
    return {key: twin.field_df if key == "field_df" else getattr(model, key)
            for key in WRITE_ORDER[type(model).__name__]}


def draw_build(data, name):
    """A model and its twin built on a drawn corpus with drawn (degenerate) parameters,
    and drawn queries."""
    if name == "BM25F":
        corpus, queries = data.draw(sts.field_corpus_and_queries())
    else:
        corpus, queries = data.draw(sts.corpus_and_queries())
    model, twin = build(name, corpus, **data.draw(sts.model_kwargs(name, degenerate=True)))
    return model, twin, queries


# --- round trips -------------------------------------------------------------------


@pytest.mark.parametrize("name", ALL)
def test_file_holds_the_fields_in_write_order_and_loads_back(name, tmp_path):
    model, twin = build(name, **SOURCE_PARAMETERS[name])
    path = tmp_path / "model.pkl"
    model.save_model(str(path))

    contents = read_file(path)
    assert type(contents) is dict
    assert list(contents) == WRITE_ORDER[name]
    assert_same(contents, file_view(model, twin))
    # Term maps keep the model's key order; nothing is sorted.
    for key in ("df", "idf", "tf", "optk_set", "total_df"):
        if key in contents:
            assert list(contents[key]) == list(getattr(model, key))
    freq = [contents["freq"]] if "freq" in contents else contents["field_freq"]
    held = [model.freq] if "freq" in contents else model.field_freq
    assert [[list(doc) for doc in f] for f in freq] == [[list(doc) for doc in f] for f in held]

    fresh = getattr(rankvale, name)()
    loaded = getattr(rankvale, name)()
    loaded.load_model(str(path))
    assert_same(file_fields(loaded), file_fields(model))
    assert_same(kept_fields(loaded), kept_fields(fresh))
    assert key_orders(loaded) == key_orders(model)
    queries_match(loaded, twin, QUERIES)

    # A loaded model writes the very same bytes again.
    again = tmp_path / "again.pkl"
    loaded.save_model(str(again))
    assert again.read_bytes() == path.read_bytes()


@pytest.mark.parametrize("name", ALL)
@given(data=st.data())
def test_round_trip_is_exact_on_random_corpora_and_degenerate_parameters(
    name, data, tmp_path_factory
):
    model, twin, queries = draw_build(data, name)
    folder = tmp_path_factory.mktemp("round")
    model.save_model(str(folder / "model.pkl"))
    assert_same(read_file(folder / "model.pkl"), file_view(model, twin))

    loaded = getattr(rankvale, name)()
    loaded.load_model(str(folder / "model.pkl"))
    assert_same(file_fields(loaded), file_fields(model))
    queries_match(loaded, twin, queries)
    loaded.save_model(str(folder / "again.pkl"))
    assert_same(read_file(folder / "again.pkl"), read_file(folder / "model.pkl"))


@pytest.mark.parametrize("name", ALL)
def test_never_built_model_saves_zeros_and_empties(name, tmp_path):
    path = tmp_path / "empty.pkl"
    getattr(rankvale, name)().save_model(str(path))
    zeros = {"dl": [], "avgdl": 0.0, "doc_n": 0, "freq": [], "df": {}, "tf": {}, "idf": {},
             "k": 0.0, "b": [] if name == "BM25F" else 0.0, "delta": 0.0, "eps": 0.0,
             "max_iter": 0, "optk_set": {}, "w": [], "field_dl": [], "field_avgdl": [],
             "field_freq": [], "field_df": [], "total_df": {}}
    contents = read_file(path)
    assert list(contents) == WRITE_ORDER[name]
    assert_same(contents, {key: zeros[key] for key in WRITE_ORDER[name]})

    loaded = getattr(rankvale, name)()
    loaded.load_model(str(path))
    assert_same(all_fields(loaded), all_fields(getattr(rankvale, name)()))


def test_odd_bits_survive_the_file(tmp_path):
    # A NaN with a payload and -0.0 in every kind of float field, and counts beyond 32 bits.
    payload_nan = struct.unpack("<d", struct.pack("<Q", 0x7FF8_0000_DEAD_BEEF))[0]
    model = rankvale.BM25T()
    model.k, model.b, model.eps, model.avgdl = payload_nan, -0.0, -math.inf, -0.0
    model.max_iter = 2**32 - 1
    model.doc_n = 3
    model.dl = [0, 2**64 - 1, 7]
    model.freq = [{"a": 2**40}, {}, {"a": 1, "b": 2**64 - 1}]
    model.df = {"a": -0.0, "b": payload_nan}
    model.idf = {"a": payload_nan, "b": -0.0}
    model.optk_set = {"b": -0.0}
    model.tf = {"a": [-0.0, payload_nan, 5e-324], "b": [-0.0, -0.0, 1.0], "c": []}
    path = tmp_path / "odd.pkl"
    model.save_model(str(path))
    loaded = rankvale.BM25T()
    loaded.load_model(str(path))

    def all_bits(m):
        def walk(x):
            if isinstance(x, float):
                return ("float", float_bits(x))
            if isinstance(x, dict):
                return sorted((k, walk(v)) for k, v in x.items())
            if isinstance(x, list):
                return [walk(v) for v in x]
            return x
        return walk(fields(m))

    assert all_bits(loaded) == all_bits(model)


# --- Base and virtual dispatch ---------------------------------------------------------


def test_plain_base_touches_no_file(tmp_path):
    base, _ = build("Base")
    base.init(CORPUS)
    path = tmp_path / "base.pkl"
    assert base.save_model(str(path)) is None
    assert not path.exists()
    before = fields(base)
    assert base.load_model(str(tmp_path / "missing" / "nothing.pkl")) is None
    assert base.load_model(b"\xff\xfe") is None
    assert_same(fields(base), before)


def test_base_methods_reach_the_subclass_layout(tmp_path):
    model, twin = build("BM25L", k=1.2, b=0.5, delta=0.25)
    path = tmp_path / "m.pkl"
    rankvale.Base.save_model(model, str(path))
    assert list(read_file(path)) == WRITE_ORDER["BM25L"]
    loaded = rankvale.BM25L()
    rankvale.Base.load_model(loaded, str(path))
    assert_same(fields(loaded), fields(model))
    assert_queries_match(loaded, twin, QUERIES)


@pytest.mark.parametrize("name", ["Base"] + ALL)
def test_docstrings(name):
    cls = getattr(rankvale, name)
    label = {"Base": "", "TFIDF": "TF-IDF "}.get(name, name + " ")
    assert cls.save_model.__doc__.splitlines()[-1] == "Save a %smodel" % label
    assert cls.load_model.__doc__.splitlines()[-1] == "Load a %smodel" % label


# --- loading a file of another class ---------------------------------------------------


@pytest.mark.parametrize(
    "source, target",
    [("BM25L", "BM25Plus"), ("BM25Plus", "BM25L"), ("BM11", "BM15"), ("BM15", "BM11")]
    + [(s, t) for s in ("BM25", "BM25L", "BM25Plus", "BM25T") for t in ("BM25", "BM11", "BM15")]
    + [(s, "TFIDF") for s in SINGLE_FIELD],
)
def test_file_loads_into_a_class_whose_keys_it_holds(source, target, tmp_path):
    model, twin = build(source, **SOURCE_PARAMETERS[source])
    path = tmp_path / "m.pkl"
    model.save_model(str(path))
    loaded, _ = build(target, OTHER_CORPUS)
    avgdl = loaded.avgdl
    loaded.load_model(str(path))
    for key in READ_ORDER[target]:
        assert_same(getattr(loaded, key), getattr(model, key), key)
    if target == "TFIDF":
        assert_same(loaded.avgdl, avgdl)  # not in a TF-IDF file
    # The loaded object scores with the other model's tables.
    assert_queries_match(loaded, twin, QUERIES)


def corpus_file(path):
    rankvale.Base().save_corpus(str(path), ["some text"])
    return path


@pytest.mark.parametrize(
    "source, target, error, detail",
    [("BM11", "BM25", KeyError, "b"), ("BM15", "BM25L", KeyError, "b"),
     ("BM25", "BM25T", KeyError, "eps"), ("BM25L", "BM25T", KeyError, "eps"),
     ("BM25F", "TFIDF", KeyError, "dl"), ("BM11", "BM25F", KeyError, "b"),
     ("BM15", "BM25F", KeyError, "b")]
    + [("TFIDF", t, KeyError, "k") for t in ALL if t != "TFIDF"]
    + [("corpus", t, KeyError, READ_ORDER[t][0]) for t in ALL]
    # "k" converts, then "b" does not: a per-field list into a float, or the reverse.
    + [("BM25F", t, RuntimeError, "list") for t in ("BM25", "BM25L", "BM25Plus", "BM25T")]
    + [(s, "BM25F", RuntimeError, "float") for s in ("BM25", "BM25L", "BM25Plus", "BM25T")],
)
def test_a_load_that_fails_changes_nothing(source, target, error, detail, tmp_path):
    path = tmp_path / "m.pkl"
    if source == "corpus":
        corpus_file(path)
    else:
        build(source, **SOURCE_PARAMETERS[source])[0].save_model(str(path))
    model, twin = build(target, OTHER_CORPUS)
    before, orders = all_fields(model), key_orders(model)
    with pytest.raises(error) as raised:
        model.load_model(str(path))
    if error is KeyError:
        assert raised.value.args == (detail,)
    else:
        assert str(raised.value).startswith(
            "Unable to cast Python instance of type <class '%s'>" % detail)
    assert_same(all_fields(model), before)
    assert key_orders(model) == orders
    queries_match(model, twin, [["red", "blue"], ["fox"]])


@pytest.mark.parametrize("name", ALL)
def test_keys_are_read_in_read_order(name, tmp_path):
    model, _ = build(name)
    path = tmp_path / "m.pkl"
    model.save_model(str(path))
    full = read_file(path)
    keys = READ_ORDER[name]
    for i, key in enumerate(keys):
        partial = {k: full[k] for k in keys[:i]}
        with pytest.raises(KeyError) as raised:
            getattr(rankvale, name)().load_model(str(write_file(path, partial)))
        assert raised.value.args == (key,)
    # Every value unconvertible: the first key in read order is the one named.
    write_file(path, {k: None for k in keys})
    with pytest.raises(RuntimeError, match=r"^Unable to cast Python instance of type "
                                           r"<class 'NoneType'>"):
        getattr(rankvale, name)().load_model(str(path))


# --- conversions on load ----------------------------------------------------------------


def model_file(path, name, **changes):
    """A file of a built `name` model with some values changed."""
    model, _ = build(name)
    model.save_model(str(path))
    contents = read_file(path)
    contents.update(changes)
    return write_file(path, contents)


def bm25_file(path, **changes):
    return model_file(path, "BM25", **changes)


@pytest.mark.parametrize(
    "name, changes, check",
    [("BM25", changes, check) for changes, check in [
        ({"k": 1}, lambda m: assert_same(m.k, 1.0)),
        ({"avgdl": True}, lambda m: assert_same(m.avgdl, 1.0)),
        ({"doc_n": 2**64 - 1}, lambda m: assert_same(m.doc_n, 2**64 - 1)),
        ({"dl": (1, 2, 0, 4)}, lambda m: assert_same(m.dl, [1, 2, 0, 4])),
        ({"df": {b"fox": 2, "dog": 1.5}}, lambda m: assert_same(m.df, {"fox": 2.0, "dog": 1.5})),
        ({"freq": ({b"x": 1}, {}, {}, {"x": 2, b"y": 3})},
         lambda m: assert_same(m.freq, [{"x": 1}, {}, {}, {"x": 2, "y": 3}])),
        ({"tf": {"fox": (1, 0.5, -0.0, 2), b"dog": []}},
         lambda m: assert_same(m.tf, {"fox": [1.0, 0.5, -0.0, 2.0], "dog": []})),
    ]]
    + [("BM25F", changes, check) for changes, check in [
        ({"b": (1, 0.5), "w": []}, lambda m: assert_same((m.b, m.w), ([1.0, 0.5], []))),
        ({"field_dl": ((1, 2), [], [2**64 - 1])},
         lambda m: assert_same(m.field_dl, [[1, 2], [], [2**64 - 1]])),
        ({"field_freq": (({b"x": 1}, {}), [])},
         lambda m: assert_same(m.field_freq, [[{"x": 1}, {}], []])),
        ({"field_avgdl": (1, -0.0)}, lambda m: assert_same(m.field_avgdl, [1.0, -0.0])),
    ]],
)
def test_values_that_convert(name, changes, check, tmp_path):
    model = getattr(rankvale, name)()
    model.load_model(str(model_file(tmp_path / "m.pkl", name, **changes)))
    check(model)


@pytest.mark.parametrize(
    "name, changes, type_name",
    [("BM25F", changes, type_name) for changes, type_name in [
        ({"w": 1.0}, "float"),
        ({"b": [0.5, "x"]}, "list"),
        ({"field_avgdl": "12"}, "str"),
        ({"field_dl": [[1], [-1]]}, "list"),
        ({"field_dl": [1, 2]}, "list"),
        ({"field_freq": [[{"a": 1}], [{"a": 1.5}]]}, "list"),
        ({"field_freq": [{"a": 1}]}, "list"),
        ({"field_df": {"a": 1.0}}, "dict"),
        ({"field_df": [{"a": 1.0}, {"b": "1"}]}, "list"),
        ({"total_df": [1.0]}, "list"),
    ]]
    + [("BM25", changes, type_name) for changes, type_name in [
        ({"doc_n": 3.0}, "float"),
        ({"doc_n": -1}, "int"),
        ({"doc_n": 2**64}, "int"),
        ({"k": "1.5"}, "str"),
        ({"b": [0.75, 0.75]}, "list"),
        ({"dl": [1, 2, -3]}, "list"),
        ({"dl": [1, 2.0]}, "list"),
        ({"dl": "12"}, "str"),
        ({"freq": [{"a": 1}, {"b": 1.0}]}, "list"),
        ({"freq": [{1: 1}]}, "list"),
        ({"df": {"a": None}}, "dict"),
        ({"df": [("a", 1.0)]}, "list"),
        ({"tf": {"a": [0.0, "x"]}}, "dict"),
        ({"tf": {"a": "0.0"}}, "dict"),
        ({"tf": {"a": [0.0], "b": 1.0}}, "dict"),
        ({"idf": {2: 1.0}}, "dict"),
    ]],
)
def test_values_that_do_not_convert_change_nothing(name, changes, type_name, tmp_path):
    path = model_file(tmp_path / "m.pkl", name, **changes)
    model, twin = build(name, OTHER_CORPUS)
    before = all_fields(model)
    with pytest.raises(RuntimeError) as raised:
        model.load_model(str(path))
    assert str(raised.value).startswith(
        "Unable to cast Python instance of type <class '%s'>" % type_name)
    assert_same(all_fields(model), before)
    queries_match(model, twin, [["red"], ["blue", "green"]])


def test_max_iter_is_a_32_bit_count(tmp_path):
    model, _ = build("BM25T")
    path = tmp_path / "m.pkl"
    model.save_model(str(path))
    contents = read_file(path)
    target = rankvale.BM25T()
    target.load_model(str(write_file(path, dict(contents, max_iter=2**32 - 1))))
    assert target.max_iter == 2**32 - 1
    with pytest.raises(RuntimeError, match="of type <class 'int'>"):
        target.load_model(str(write_file(path, dict(contents, max_iter=2**32))))
    assert target.max_iter == 2**32 - 1


def test_top_level_pairs_load_like_their_dict_and_an_int_is_refused(tmp_path):
    model, twin = build("BM11")
    path = tmp_path / "m.pkl"
    model.save_model(str(path))
    pairs = list(read_file(path).items())
    loaded = rankvale.BM11()
    loaded.load_model(str(write_file(path, pairs)))
    assert_same(fields(loaded), fields(model))
    assert_queries_match(loaded, twin, QUERIES)

    before = fields(loaded)
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        loaded.load_model(str(write_file(path, 7)))
    assert_same(fields(loaded), before)


@pytest.mark.parametrize("name", ALL)
def test_load_into_a_built_model_equals_load_into_a_fresh_one(name, tmp_path):
    path = tmp_path / "m.pkl"
    build(name)[0].save_model(str(path))
    fresh = getattr(rankvale, name)()
    fresh.load_model(str(path))
    used, _ = build(name, OTHER_CORPUS)
    kept = kept_fields(used)
    used.load_model(str(path))
    assert_same(file_fields(used), file_fields(fresh))
    assert_same(kept_fields(used), kept)
    assert key_orders(used) == key_orders(fresh)
    # Terms of the earlier build are gone, not merely hidden.
    assert used.get_scores([["red"], ["blue"]]) == [[0.0] * 4, [0.0] * 4]


def test_bm25f_load_keeps_the_single_field_statistics(tmp_path):
    # dl, avgdl, df and freq are not in a BM25F file; their terms stay usable beside the
    # loaded ones, also where the two share a term.
    path = tmp_path / "m.pkl"
    model, twin = build("BM25F", **SOURCE_PARAMETERS["BM25F"])
    model.save_model(str(path))
    target = rankvale.BM25F()
    target.dl, target.avgdl = [5, 0, 2**40], -0.0
    target.df = {"zz": 1.0, "fox": math.nan}
    target.freq = [{"fox": 3, "zz": 1}, {}]
    kept = kept_fields(target)
    target.load_model(str(path))
    assert_same(kept_fields(target), kept)
    assert_same(file_fields(target), file_fields(model))
    queries_match(target, twin, QUERIES)
    target.save_model(str(tmp_path / "again.pkl"))
    assert (tmp_path / "again.pkl").read_bytes() == path.read_bytes()


@given(table=sts.odd_tables(max_docs=7, extra=2))
def test_any_tf_table_survives_a_load(table, tmp_path_factory):
    # Lists of mixed lengths, odd floats, columns that do and do not share their values:
    # every way a loaded list can be stored must give it back bit for bit.
    doc_n, tf, idf, queries = table
    path = tmp_path_factory.mktemp("tf") / "m.pkl"
    bm25_file(path, doc_n=doc_n, tf=tf, idf=idf)
    model, twin = rankvale.BM25(), ref.BM25()
    model.load_model(str(path))
    twin.doc_n, twin.tf, twin.idf = doc_n, tf, idf
    assert_same(model.tf, tf)
    assert_queries_match(model, twin, queries)


@pytest.mark.parametrize("docs", [40, 257])
def test_lists_that_agree_at_most_documents(docs, tmp_path):
    # Absent entries that vary with the document (NaN at empty documents, values by length
    # under degenerate parameters), a list unlike the others, lists of other lengths and
    # NaN/-0.0 among the shared values must all come back.
    lengths = [d % 7 for d in range(docs)]
    absent = [(-0.0 if n == 0 else (math.nan if n == 3 else 1.0 / (n + 1))) for n in lengths]
    tf = {}
    for t in range(90):
        column = list(absent)
        for d in range(t % 5, docs, 11 + t % 3):
            column[d] = 2.0 + t
        tf["t%d" % t] = column
    tf["ones"] = [1.0] * docs
    tf["alternating"] = [float(d % 2) for d in range(docs)]
    tf["short"] = absent[: docs // 2]
    tf["long"] = absent + [0.5]
    tf["empty"] = []
    path = bm25_file(tmp_path / "m.pkl", doc_n=docs, tf=tf, idf={t: 1.0 for t in tf})
    model, twin = rankvale.BM25(), ref.BM25()
    model.load_model(str(path))
    assert_same(model.tf, tf)
    assert [float_bits(v) for v in model.tf["t1"]] == [float_bits(v) for v in tf["t1"]]
    twin.doc_n, twin.tf, twin.idf = docs, tf, {t: 1.0 for t in tf}
    # (short is too short for doc_n, so only the other terms are queried)
    assert_queries_match(model, twin, [["t0", "t7"], ["ones", "alternating", "long"], ["t3"]])


# --- host calls ----------------------------------------------------------------------------


class Recorder:
    """Wraps builtins.open and pickle.dump, recording their calls and files."""

    def __init__(self, monkeypatch):
        self.calls = []
        self.files = []
        real_open, real_dump = builtins.open, pickle.dump

        def recording_open(*args, **kwargs):
            self.calls.append(("open", args, kwargs))
            f = real_open(*args, **kwargs)
            self.files.append(f)
            return f

        def recording_dump(*args, **kwargs):
            self.calls.append(("dump", args, kwargs))
            return real_dump(*args, **kwargs)

        monkeypatch.setattr(builtins, "open", recording_open)
        monkeypatch.setattr(pickle, "dump", recording_dump)


def test_save_and_load_call_the_host_as_documented(tmp_path, monkeypatch):
    model, _ = build("BM15")
    path = str(tmp_path / "m.pkl")
    record = Recorder(monkeypatch)
    model.save_model(path)
    (name, args, kwargs), (dump, dump_args, dump_kwargs) = record.calls
    assert (name, args, kwargs) == ("open", (path, "wb"), {})
    assert dump == "dump" and dump_kwargs == {} and len(dump_args) == 2
    assert type(dump_args[0]) is dict and dump_args[1] is record.files[0]
    assert record.files[0].closed

    rankvale.BM15().load_model(path)
    assert record.calls[2] == ("open", (path, "rb"), {})
    assert len(record.calls) == 3 and record.files[1].closed


@pytest.mark.parametrize("path_type", [str, bytes])
def test_paths_are_str_or_utf8_bytes(path_type, tmp_path, monkeypatch):
    path = os.path.join(str(tmp_path), "m\u00e9\U0001f642.pkl")
    given_path = path if path_type is str else path.encode("utf-8")
    model, _ = build("BM25")
    record = Recorder(monkeypatch)
    model.save_model(given_path)
    loaded = rankvale.BM25()
    loaded.load_model(given_path)
    model.save_corpus(given_path, ["x"])
    assert model.load_corpus(given_path) == ["x"]
    opened = [args[0] for name, args, _ in record.calls if name == "open"]
    assert opened == [path] * 4 and all(type(p) is str for p in opened)
    assert_same(fields(loaded), fields(model))


@pytest.mark.parametrize(
    "call",
    [
        lambda p: rankvale.BM25().save_model(p),
        lambda p: rankvale.BM25().load_model(p),
        lambda p: rankvale.Base().save_corpus(p, ["x"]),
        lambda p: rankvale.Base().load_corpus(p),
    ],
)
def test_a_path_that_is_not_utf8_opens_nothing(call, tmp_path, monkeypatch):
    record = Recorder(monkeypatch)
    with pytest.raises(UnicodeDecodeError):
        call(os.fsencode(str(tmp_path)) + b"/\xff.pkl")
    assert record.calls == []
    with pytest.raises(TypeError):
        call(tmp_path / "m.pkl")  # path objects are not str


def test_modules_are_looked_up_at_every_call(tmp_path, monkeypatch):
    model, _ = build("BM25")
    path = str(tmp_path / "m.pkl")

    def dump(obj, file):
        file.write(b"replaced")

    monkeypatch.setattr(pickle, "dump", dump)
    model.save_model(path)
    assert (tmp_path / "m.pkl").read_bytes() == b"replaced"


def test_existing_file_is_replaced(tmp_path):
    path = tmp_path / "m.pkl"
    path.write_bytes(b"x" * 100000)
    model, twin = build("BM11")
    model.save_model(str(path))
    assert_same(read_file(path), file_view(model, twin))
    rankvale.Base().save_corpus(str(path), ["a"])
    assert read_file(path) == {"corpus": ["a"]}


def test_a_value_that_cannot_be_written_leaves_the_file_as_it_was(tmp_path, monkeypatch):
    path = tmp_path / "m.pkl"
    path.write_bytes(b"old content")
    model = rankvale.BM25()
    model.set_model([[b"ok", b"\xff\xfe"]])  # a token that is not UTF-8
    record = Recorder(monkeypatch)
    with pytest.raises(UnicodeDecodeError):
        model.save_model(str(path))
    with pytest.raises(UnicodeDecodeError):
        model.save_corpus(str(path), ["fine", b"\xc3"])
    assert record.calls == []
    assert path.read_bytes() == b"old content"


class FailingClose:
    """A file whose close raises; records that it was called."""

    def __init__(self, f):
        self.f, self.closed_calls = f, 0

    def write(self, data):
        return self.f.write(data)

    def close(self):
        self.closed_calls += 1
        self.f.close()
        raise OSError("close failed")


def test_dump_failure_closes_the_file_and_raises_the_dump_error(tmp_path, monkeypatch):
    real_open = builtins.open
    opened = []

    def open_failing_close(*args):
        opened.append(FailingClose(real_open(*args)))
        return opened[-1]

    def dump(obj, file):
        file.write(b"partial")
        raise ValueError("dump failed")

    monkeypatch.setattr(builtins, "open", open_failing_close)
    monkeypatch.setattr(pickle, "dump", dump)
    with pytest.raises(ValueError, match="dump failed"):
        build("BM25")[0].save_model(str(tmp_path / "m.pkl"))
    with pytest.raises(ValueError, match="dump failed"):
        rankvale.Base().save_corpus(str(tmp_path / "c.pkl"), ["a"])
    assert [f.closed_calls for f in opened] == [1, 1]
    # A close that fails on its own is reported.
    monkeypatch.setattr(pickle, "dump", lambda obj, file: None)
    with pytest.raises(OSError, match="close failed"):
        build("BM25")[0].save_model(str(tmp_path / "m.pkl"))


@pytest.mark.parametrize("content", [b"", b"not a pickle", pickle.dumps({"a": 1})[:-3]])
def test_unreadable_files_raise_the_host_error_and_are_closed(content, tmp_path, monkeypatch):
    path = tmp_path / "bad.pkl"
    path.write_bytes(content)
    model, _ = build("BM25", OTHER_CORPUS)
    before = fields(model)
    record = Recorder(monkeypatch)
    for call in (lambda: model.load_model(str(path)), lambda: model.load_corpus(str(path))):
        with pytest.raises((pickle.UnpicklingError, EOFError)):
            call()
    assert len(record.files) == 2 and all(f.closed for f in record.files)
    assert_same(fields(model), before)


@pytest.mark.parametrize("enabled", [True, False])
def test_the_collector_is_left_as_it_was(enabled, tmp_path):
    # The calls pause the host's cyclic collector while they work, also when they fail.
    path = str(tmp_path / "m.pkl")
    model, _ = build("BM25")
    calls = [lambda: model.save_model(path), lambda: model.load_model(path),
             lambda: model.save_corpus(path, ["a"]), lambda: model.load_corpus(path),
             lambda: model.load_model(path), lambda: model.load_corpus(str(tmp_path))]
    (gc.enable if enabled else gc.disable)()
    try:
        for call in calls:
            try:
                call()
            except (KeyError, OSError):
                pass
            assert gc.isenabled() is enabled
    finally:
        gc.enable()


def test_missing_file_raises_the_host_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        rankvale.TFIDF().load_model(str(tmp_path / "missing.pkl"))
    with pytest.raises(FileNotFoundError):
        rankvale.Base().load_corpus(str(tmp_path / "missing.pkl"))
    with pytest.raises(FileNotFoundError):
        build("TFIDF")[0].save_model(str(tmp_path / "no" / "dir.pkl"))


class MakesAFile:
    """Unpickling this would call open(target, "w"): code run by reading a file."""

    def __init__(self, target):
        self.target = target

    def __reduce__(self):
        return (open, (self.target, "w"))


class Payload:  # a global the stream names, harmless itself
    pass


@pytest.mark.parametrize("protocol", [0, 2, pickle.DEFAULT_PROTOCOL, pickle.HIGHEST_PROTOCOL])
@pytest.mark.parametrize("method", ["load_model", "load_corpus"])
def test_streams_that_name_globals_are_refused(protocol, method, tmp_path):
    target = tmp_path / "created-by-unpickling"
    model, _ = build("BM25", OTHER_CORPUS)
    before = fields(model)
    for payload in (MakesAFile(str(target)), Payload()):
        contents = read_file(bm25_file(tmp_path / "src.pkl"))
        contents["k"] = contents["corpus"] = payload
        path = write_file(tmp_path / "evil.pkl", contents, protocol)
        with pytest.raises(pickle.UnpicklingError, match="forbidden"):
            getattr(model, method)(str(path))
    assert not target.exists()
    assert_same(fields(model), before)


@pytest.mark.parametrize("name, kwargs", [
    ("BM25T", {"k": 1.2, "b": -0.0, "eps": math.nan, "max_iter": 3}),
    ("BM25F", {"k": -0.0, "b": [0.5, math.nan, 1.0], "w": [math.inf, 1.0]}),
])
def test_file_is_readable_without_the_module(name, kwargs, tmp_path):
    model, twin = build(name, **kwargs)
    path = tmp_path / "m.pkl"
    model.save_model(str(path))
    # Floats as hex (NaN and -0.0 included), every value with its exact type. (Key order is
    # checked against the attributes elsewhere; BM25F's field_df has none to check with.)
    describe = textwrap.dedent("""
        def describe(x):
            if type(x) is float:
                return ["float", "nan" if x != x else x.hex()]
            if type(x) is dict:
                return ["dict", sorted([describe(k), describe(v)] for k, v in x.items())]
            if type(x) is list:
                return ["list", [describe(v) for v in x]]
            return [type(x).__name__, x]
    """)
    script = describe + textwrap.dedent("""
        import json, pickle, sys
        sys.modules["rankvale"] = None
        with open(sys.argv[1], "rb") as f:
            print(json.dumps(describe(pickle.load(f))))
    """)
    done = subprocess.run([sys.executable, "-I", "-c", script, str(path)], capture_output=True,
                          text=True, timeout=120, check=True)
    namespace = {}
    exec(describe, namespace)
    import json

    expected = namespace["describe"](file_view(model, twin))
    assert json.loads(done.stdout) == json.loads(json.dumps(expected))


# --- corpus files ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "corpus, expected",
    [
        ([], []),
        (["first text", "second text"], ["first text", "second text"]),
        (("tuple", b"bytes \xc3\xa9", "\U0001f642", ""), ["tuple", "bytes \u00e9", "\U0001f642", ""]),
    ],
)
def test_corpus_round_trip(corpus, expected, tmp_path):
    path = str(tmp_path / "c.pkl")
    base = rankvale.Base()
    assert base.save_corpus(path, corpus) is None
    assert read_file(path) == {"corpus": expected}
    assert all(type(s) is str for s in read_file(path)["corpus"])
    loaded = base.load_corpus(path)
    assert type(loaded) is list and loaded == expected


@pytest.mark.parametrize(
    "stored, expected",
    [
        ({"corpus": ("a", "b")}, ["a", "b"]),
        ({"corpus": "abc"}, ["a", "b", "c"]),
        ({"corpus": [1, None, b"x"]}, [1, None, b"x"]),  # returned as stored
        ([("other", 1), ("corpus", ["x", "y"])], ["x", "y"]),
        ({"corpus": {"k": 1}}, ["k"]),
    ],
)
def test_stored_values_come_back_as_a_list(stored, expected, tmp_path):
    path = write_file(tmp_path / "c.pkl", stored)
    assert rankvale.BM25().load_corpus(str(path)) == expected


@pytest.mark.parametrize(
    "stored, error, match",
    [
        ({"corpus": 7}, TypeError, "not iterable"),
        ({"text": ["a"]}, KeyError, "corpus"),
        (7, TypeError, "not iterable"),
    ],
)
def test_corpus_files_that_do_not_fit(stored, error, match, tmp_path):
    path = write_file(tmp_path / "c.pkl", stored)
    with pytest.raises(error, match=match):
        rankvale.Base().load_corpus(str(path))


def test_a_model_file_is_no_corpus_file(tmp_path):
    path = str(tmp_path / "m.pkl")
    build("TFIDF")[0].save_model(path)
    with pytest.raises(KeyError) as raised:
        rankvale.Base().load_corpus(path)
    assert raised.value.args == ("corpus",)


@pytest.mark.parametrize("name", ["Base"] + ALL)
def test_corpus_files_leave_the_model_alone(name, tmp_path):
    model, twin = build(name)
    before, orders = all_fields(model), key_orders(model)
    path = str(tmp_path / "c.pkl")
    model.save_corpus(path, ["one", "two"])
    assert model.load_corpus(path) == ["one", "two"]
    assert_same(all_fields(model), before)
    assert key_orders(model) == orders
    if name != "Base":
        queries_match(model, twin, QUERIES)


@pytest.mark.parametrize("corpus", ["a string", b"bytes", ["a", 1], None])
def test_corpus_argument_must_be_a_list_of_str(corpus, tmp_path):
    with pytest.raises(TypeError):
        rankvale.Base().save_corpus(str(tmp_path / "c.pkl"), corpus)
    assert not (tmp_path / "c.pkl").exists()
