"""Hostile input: whatever a caller hands over, an operation either does its work or raises
a Python exception of the documented type. The process never goes down, and an operation
that refuses its input leaves the model as it was.

Most of these faults would not crash a plain run every time; .ci/sanitize runs this file
(with the rest) against a build that reports every bad read.
"""

import ctypes
import math
import os
import pickle
import pickletools
import struct
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import rankvale
import reference as ref
import strategies as sts
from bits import assert_same, same
from conftest import PARAMETERS, SINGLE_FIELD

MODELS = SINGLE_FIELD + ["BM25F"]
ALL = ["Base"] + MODELS
U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1

CORPUS = [["a", "b", "a"], ["b", "c"], [], ["c", "d", "a"]]
FIELDS = [[["a"], ["b"], [], ["d", "d"]], CORPUS]
QUERIES = [["a", "zz"], [], ["d", "a", "a"]]
TEXTS = ["t0", "t1", "t2", "t3"]
RECORDS = [{"id": str(i)} for i in range(4)]
BM25F_FIELDS = ("k", "b", "w", "field_avgdl", "field_dl", "total_df", "field_freq")
SET_TF_ARGS = {
    "Base": (1.2, 0.75),
    "TFIDF": (),
    "BM25": (1.2, 0.75),
    "BM11": (1.2,),
    "BM15": (1.2,),
    "BM25L": (1.2, 0.75, 0.5),
    "BM25Plus": (1.2, 0.75, 0.5),
    "BM25T": (1.2, 0.75, 0.05, 100),
    "BM25F": (2, 1.2, [0.75, 0.75], [3.0, 1.0]),
}


def built(name):
    """A small built model; a Base gets its statistics from init and a tf by assignment."""
    m = getattr(rankvale, name)()
    if name == "Base":
        m.init(CORPUS)
        m.set_idf()
        twin = rankvale.BM25()
        twin.set_model(CORPUS)
        m.tf = twin.tf
    else:
        m.set_model(FIELDS if name == "BM25F" else CORPUS)
    return m


def state(model):
    """Every attribute of the model, read from Python."""
    name = type(model).__name__
    names = ("doc_n", "avgdl", "dl", "df", "idf", "tf", "freq")
    names += BM25F_FIELDS if name == "BM25F" else PARAMETERS[name]
    return {n: getattr(model, n) for n in names}


def outcome(call):
    """("ok", result) or ("raises", exception type)."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001
        return ("raises", type(error))


# --- every attribute broken, then every operation ----------------------------------------

# Operations that only read the model: it must be the same afterwards whatever they do.
READING = ("get_scores", "get_topk", "get_topk_docs", "get_topk_unknown", "reads", "save_model",
           "compute_optimal_k")


def operations(name, valid_file, path):
    docs = RECORDS if name == "BM25F" else TEXTS
    corpus = FIELDS if name == "BM25F" else CORPUS
    ops = {
        "get_scores": lambda m: m.get_scores(QUERIES),
        "get_topk": lambda m: m.get_topk(QUERIES, 2),
        "get_topk_docs": lambda m: m.get_topk_docs(QUERIES, docs, 2),
        # A query that names no term: documents without any column.
        "get_topk_unknown": lambda m: m.get_topk([["zz"]], min(m.doc_n, 3)),
        "reads": state,
        "save_model": lambda m: m.save_model(str(path)),
        "set_tf": lambda m: m.set_tf(*SET_TF_ARGS[name]),
        "set_idf": lambda m: m.set_idf(),
        "init": lambda m: m.init(CORPUS),
        "set_model": (lambda m: m.set_model(corpus, 1.0, 0.5)) if name == "Base" else
                     (lambda m: m.set_model(corpus)),
        "load_model": lambda m: m.load_model(str(valid_file)),
    }
    if name == "BM25T":
        ops["compute_optimal_k"] = lambda m: m.compute_optimal_k("a", 1.5, 0.0, 0.05, 100)
    return ops


def shorten_tf(m):
    m.tf = {t: v[:-1] for t, v in m.tf.items()}


def lengthen_tf(m):
    m.tf = {t: v + [7.0, math.nan] for t, v in m.tf.items()}


def odd_values(m):
    m.tf = {t: [math.nan, -0.0, math.inf, -math.inf][: len(v)] + v[4:] for t, v in m.tf.items()}
    m.idf = {t: -math.inf for t in m.idf}
    m.df = {t: math.nan for t in m.df}
    m.avgdl = -0.0


def huge_counts(m):
    m.dl = [U64_MAX] * len(m.dl)
    m.freq = [{t: U64_MAX for t in doc} for doc in m.freq]


def foreign_terms(m):
    m.freq = m.freq + [{"new": 3, "a": 1}]
    m.df = dict(m.df, other=2.0)
    m.idf = {"only-idf": 1.0}


def empty_tables(m):
    m.dl, m.freq, m.df, m.idf, m.tf = [], [], {}, {}, {}


def per_field_lengths(m):
    # Per-field lists of different lengths, each at least doc_n long.
    m.field_dl = [m.field_dl[0] + [1, 2], m.field_dl[1]]
    m.field_freq = [m.field_freq[0], m.field_freq[1] + [{"x": 1}]]
    m.b, m.w = [], [1.0, 2.0, 3.0]


QUERY_SHORT = {"get_scores": IndexError, "get_topk": IndexError, "get_topk_docs": IndexError}
SET_TF_SHORT = {"set_tf": IndexError}

# (name, classes it applies to, change, the exception each operation raises; the others work)
BREAKAGES = [
    ("tf one shorter than doc_n", ALL, shorten_tf,
     dict(QUERY_SHORT, BM25F_set_tf=IndexError)),
    ("tf lists emptied", ALL, lambda m: setattr(m, "tf", {t: [] for t in m.tf}),
     dict(QUERY_SHORT, BM25F_set_tf=IndexError)),
    ("tf longer than doc_n", ALL, lengthen_tf, {}),
    ("dl one shorter", SINGLE_FIELD + ["Base"], lambda m: setattr(m, "dl", m.dl[:-1]),
     SET_TF_SHORT),
    ("freq one shorter", SINGLE_FIELD + ["Base"], lambda m: setattr(m, "freq", m.freq[:-1]),
     SET_TF_SHORT),
    ("dl and freq emptied", SINGLE_FIELD + ["Base"], lambda m: setattr(m, "dl", []) or
     setattr(m, "freq", []), SET_TF_SHORT),
    ("doc_n 2**64-1", ALL, lambda m: setattr(m, "doc_n", U64_MAX),
     dict(QUERY_SHORT, set_tf=IndexError)),
    # More documents than one column may hold.
    ("doc_n 2**40", ALL, lambda m: setattr(m, "doc_n", 2**40), dict(QUERY_SHORT, set_tf=IndexError)),
    ("doc_n 0", ALL, lambda m: setattr(m, "doc_n", 0), {"get_topk": IndexError,
                                                         "get_topk_docs": IndexError}),
    ("doc_n one less", ALL, lambda m: setattr(m, "doc_n", m.doc_n - 1), {}),
    ("doc_n one more", ALL, lambda m: setattr(m, "doc_n", m.doc_n + 1),
     dict(QUERY_SHORT, set_tf=IndexError)),
    ("NaN, infinities and -0.0 everywhere", ALL, odd_values, {}),
    ("counts and lengths 2**64-1", SINGLE_FIELD + ["Base"], huge_counts, {}),
    ("terms that only some tables know", SINGLE_FIELD + ["Base"], foreign_terms, {}),
    ("statistics emptied, doc_n kept", SINGLE_FIELD + ["Base"], empty_tables,
     SET_TF_SHORT),
    ("optk_set of unknown terms", ["BM25T"], lambda m: setattr(m, "optk_set", {"q": math.nan}),
     {}),
    ("field_dl[0] one shorter", ["BM25F"],
     lambda m: setattr(m, "field_dl", [m.field_dl[0][:-1], m.field_dl[1]]), SET_TF_SHORT),
    ("field_freq[1] one shorter", ["BM25F"],
     lambda m: setattr(m, "field_freq", [m.field_freq[0], m.field_freq[1][:-1]]), SET_TF_SHORT),
    ("field_avgdl shorter than the fields", ["BM25F"],
     lambda m: setattr(m, "field_avgdl", m.field_avgdl[:1]), {"set_tf": ValueError}),
    ("field_dl of one field", ["BM25F"], lambda m: setattr(m, "field_dl", m.field_dl[:1]),
     {"set_tf": ValueError}),
    ("field_freq of no field", ["BM25F"], lambda m: setattr(m, "field_freq", []),
     {"set_tf": ValueError}),
    ("per-field lists of different lengths, b and w of other lengths", ["BM25F"],
     per_field_lengths, {}),
    ("field_freq of terms no field_df holds", ["BM25F"],
     lambda m: setattr(m, "field_freq", [[{"new": 2}] * 4, m.field_freq[1]]), {}),
    ("total_df of unknown terms", ["BM25F"],
     lambda m: setattr(m, "total_df", {"q": 1.0, "a": -1.0}), {}),
]


def expected_raise(raises, name, op):
    """The exception `op` raises on a model of class `name` broken so, or None."""
    if name == "Base" and op in ("set_tf", "set_model", "load_model", "save_model"):
        return None  # a plain Base does nothing here
    if name == "BM25F" and op == "set_tf" and "BM25F_set_tf" in raises:
        return raises["BM25F_set_tf"]  # its score pass reads the tf it adds to
    return raises.get(op)


CASES = [(name, label, change, raises)
         for label, classes, change, raises in BREAKAGES for name in classes]


@pytest.fixture(scope="module")
def valid_files(tmp_path_factory):
    """A model file of every class, saved from a healthy model."""
    folder = tmp_path_factory.mktemp("valid")
    files = {}
    for name in MODELS:
        files[name] = folder / name
        built(name).save_model(str(files[name]))
    files["Base"] = folder / "none"
    return files


@pytest.mark.parametrize("name, label, change, raises", CASES,
                         ids=["%s-%s" % (c[0], c[1]) for c in CASES])
def test_broken_attributes_then_every_operation(name, label, change, raises, valid_files,
                                                tmp_path):
    ops = operations(name, valid_files[name], tmp_path / "saved")
    for op, call in ops.items():
        m = built(name)
        change(m)
        before = state(m)
        result = outcome(lambda: call(m))
        wanted = expected_raise(raises, name, op)
        if wanted is None:
            assert result[0] == "ok", "%s raised %s" % (op, result[1])
        else:
            assert result == ("raises", wanted), "%s gave %r" % (op, result)
        if result[0] == "raises" or op in READING:
            assert_same(state(m), before, op)
        # Whatever happened, the model still answers.
        state(m)
        outcome(lambda: m.get_topk(QUERIES, 1))


def _self_list():
    x = []
    x.append(x)
    return x


def _self_dict():
    x = {}
    x["a"] = x
    return x


def _deep(levels):
    x = []
    for _ in range(levels):
        x = [x]
    return x


# Values that no attribute and no field of a file takes.
NEVER_FITS = [None, "1.0", b"1", _self_list(), _self_dict(), _deep(200),
              [None], {"a": None}, {"a": [None]}, [[None]], [{"a": None}], [[{"a": None}]]]


@pytest.mark.parametrize("name", ALL)
def test_every_attribute_refuses_values_of_the_wrong_shape(name):
    m = built(name)
    before = state(m)
    for attribute in before:
        for value in NEVER_FITS:
            with pytest.raises(TypeError):
                setattr(m, attribute, value)
    assert_same(state(m), before)


# --- the classes themselves --------------------------------------------------------------


@pytest.mark.parametrize("name", ALL)
def test_an_instance_made_by_new_alone_holds_an_empty_model(name):
    """cls.__new__(cls) skips __init__, where the binding layer makes the model: methods
    then read storage where no model was ever made."""
    cls = getattr(rankvale, name)
    for m in (cls.__new__(cls), rankvale.Base.__new__(cls)):
        assert type(m) is cls
        assert_same(state(m), state(cls()))
        assert m.get_scores([["a"], []]) == [[], []]
        m.__init__()  # a later __init__ changes nothing
        assert m.doc_n == 0
    with pytest.raises(TypeError):
        cls(5)


def test_classes_derived_from_a_model():
    class WithArgument(rankvale.BM25):
        def __init__(self, corpus):
            super().__init__()
            self.set_model(corpus)

    class WithoutSuper(rankvale.BM25):
        def __init__(self):
            pass

    assert WithArgument([["a"], ["b"]]).doc_n == 2
    assert WithArgument.__new__(WithArgument).doc_n == 0
    assert WithoutSuper().get_topk([["a"]], 0) == ([[]], [[]])
    # A class of the same model may replace the instance's class.
    m = WithoutSuper()
    m.__class__ = WithArgument
    assert type(m) is WithArgument and m.__class__ is WithArgument

    class TwoModels(rankvale.BM25, rankvale.BM25F):
        pass

    for both in (TwoModels.__new__(TwoModels), TwoModels()):
        assert_same([both.doc_n, both.field_dl, both.get_scores([["a"]])], [0, [], [[]]])
        rankvale.BM25F.set_model(both, [[["a"], []]])
        assert both.field_dl == [[1, 0]]
        with pytest.raises(TypeError):
            both.__class__ = rankvale.BM25


@pytest.mark.parametrize("name", ALL)
def test_class_assignment_to_another_model_is_refused(name):
    """Methods read an instance's model as the one of its class: a class of another model
    would read past the end of this one."""
    m = built(name)
    before = state(m)
    for other in ALL:
        if other != name:
            with pytest.raises(TypeError):
                m.__class__ = getattr(rankvale, other)
    for value in (int, 5, None):
        with pytest.raises(TypeError):
            m.__class__ = value
    assert type(m) is getattr(rankvale, name) and m.__class__ is type(m)
    assert_same(state(m), before)


# --- broken models through a file, and results too large to hold ----------------------

FILE_KEYS_LEFT_OUT = {"TFIDF": ("avgdl",), "BM25F": ("dl", "avgdl", "df", "freq")}


@pytest.mark.parametrize("name, label, change, raises",
                         [c for c in CASES if c[0] != "Base"],
                         ids=["%s-%s" % (c[0], c[1]) for c in CASES if c[0] != "Base"])
def test_broken_models_go_through_a_file_unchanged(name, label, change, raises, tmp_path):
    """A file does not check sizes: the loaded model is as broken as the saved one and fails
    the same way."""
    m = built(name)
    change(m)
    m.save_model(str(tmp_path / "f"))
    loaded = getattr(rankvale, name)()
    loaded.load_model(str(tmp_path / "f"))
    def file_state(model):
        found = state(model)
        for key in FILE_KEYS_LEFT_OUT.get(name, ()):
            del found[key]
        return found

    assert_same(file_state(loaded), file_state(m))
    docs = RECORDS if name == "BM25F" else TEXTS
    for call in (lambda x: x.get_scores(QUERIES), lambda x: x.get_topk(QUERIES, 2),
                 lambda x: x.get_topk_docs(QUERIES, docs, 2),
                 lambda x: x.set_tf(*SET_TF_ARGS[name]) or file_state(x)):
        assert same(outcome(lambda: call(loaded)), outcome(lambda: call(m)))


def _address_sanitizer_loaded():
    try:
        ctypes.CDLL(None).__asan_init
    except AttributeError:
        return False
    return True


# The sanitizer's operator new ends the process when it cannot allocate, where the plain one
# throws (and the caller sees MemoryError).
NEEDS_NEW = pytest.mark.skipif(_address_sanitizer_loaded(),
                               reason="allocation failures end a sanitized process")


@pytest.mark.parametrize(
    "doc_n, call, error",
    [
        # A vector longer than the largest the platform allows.
        (U64_MAX, lambda m: m.get_scores([["zz"]]), ValueError),
        (U64_MAX, lambda m: m.get_topk([["zz"]], U64_MAX), ValueError),
        # More than any memory: the allocation fails.
        pytest.param(2**58, lambda m: m.get_scores([["zz"], []]), MemoryError, marks=NEEDS_NEW),
        pytest.param(2**58, lambda m: m.get_topk([["zz"]], 2**58), MemoryError, marks=NEEDS_NEW),
    ],
)
@pytest.mark.parametrize("name", ["Base", "BM25F"])
def test_results_too_large_to_hold(name, doc_n, call, error):
    m = built(name)
    m.doc_n = doc_n
    before = state(m)
    with pytest.raises(error):
        call(m)
    assert_same(state(m), before)
    assert m.get_topk([["zz"]], 2) == ([[0.0, 0.0]], [[0, 1]])


# --- files -------------------------------------------------------------------------------

COMMON_KEYS = ["dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]
READ_ORDER = {
    "TFIDF": ["dl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25": ["k", "b"] + COMMON_KEYS,
    "BM11": ["k"] + COMMON_KEYS,
    "BM15": ["k"] + COMMON_KEYS,
    "BM25L": ["k", "b", "delta"] + COMMON_KEYS,
    "BM25Plus": ["k", "b", "delta"] + COMMON_KEYS,
    "BM25T": ["k", "b", "eps", "max_iter", "optk_set"] + COMMON_KEYS,
    "BM25F": ["k", "b", "w", "field_dl", "field_avgdl", "doc_n", "field_freq", "total_df",
              "field_df", "tf", "idf"],
}
LOADERS = MODELS + ["corpus"]


class _Refusing(pickle.Unpickler):
    def find_class(self, module, name):
        raise pickle.UnpicklingError("global '%s.%s' is forbidden" % (module, name))


def host_reading(path, keys):
    """What the host makes of the file by the documented steps: the exception type of the
    restricted unpickling, of dict() or of the first missing key; else the dict."""
    try:
        with open(path, "rb") as f:
            found = _Refusing(f).load()
        if not isinstance(found, dict):
            found = dict(found)
        for key in keys:
            found[key]
    except Exception as error:  # noqa: BLE001
        return ("raises", type(error))
    return ("ok", found)


def host_exhausts_memory(data):
    """True when the stream stores into the unpickling memo at a huge index. The host's C
    unpickler (CPython before gh-115952) then grows its memo array to twice that index and
    fills it: gigabytes for a few bytes of file, whoever calls it. Such files are left out."""
    try:
        for opcode, arg, _ in pickletools.genops(data):
            if opcode.name in ("PUT", "LONG_BINPUT") and arg > 1 << 20:
                return True
    except Exception:  # noqa: BLE001 - the unpickler stops there too
        pass
    return False


class Loader:
    """Loads files into one model (rebuilt after every load that changed it) and checks
    each load against what the host makes of the file."""

    def __init__(self, name):
        self.name = name
        self.model = None

    def check(self, path):
        if host_exhausts_memory(path.read_bytes()):
            return ("skipped",)
        if self.name == "corpus":
            return self._check_corpus(path)
        expected = host_reading(path, READ_ORDER[self.name])
        if self.model is None:
            self.model = built(self.name)
            self.before = state(self.model)
        result = outcome(lambda: self.model.load_model(str(path)))
        if expected == ("raises", KeyError):
            # Keys are converted in read order: one before the missing key may not convert.
            assert result in (expected, ("raises", RuntimeError)), result
        elif expected[0] == "raises":
            assert result == expected
        else:
            assert result[0] == "ok" or result == ("raises", RuntimeError), result
        if result[0] == "raises":
            assert_same(state(self.model), self.before)
        else:
            # A loaded model answers, or refuses with a documented error.
            m, self.model = self.model, None
            outcome(lambda: state(m))
            got = outcome(lambda: m.get_topk(QUERIES, 1))
            assert got[0] == "ok" or got[1] in (IndexError, UnicodeDecodeError), got
        return result

    def _check_corpus(self, path):
        expected = host_reading(path, ["corpus"])
        if expected[0] == "ok":
            value = expected[1]["corpus"]
            expected = outcome(lambda: value if isinstance(value, list) else list(value))
        result = outcome(lambda: rankvale.Base().load_corpus(str(path)))
        assert same(_shallow(result), _shallow(expected)), (result, expected)
        return result


def _shallow(result):
    """An outcome with a list compared by its items' types and texts: loaded lists may nest
    too deep for a recursive comparison."""
    if result[0] != "ok":
        return result
    return ("ok", [x if isinstance(x, str) else type(x) for x in result[1]])


def valid_bytes(name, folder):
    """The file of a small model of class `name` (a corpus file for "corpus")."""
    path = folder / ("valid-" + name)
    if name == "corpus":
        rankvale.Base().save_corpus(str(path), ["first text", "", "d\u00e9j\u00e0 vu"])
    else:
        m = getattr(rankvale, name)()
        m.set_model([[["a"], ["b"]], [["a", "b"], ["b"]]] if name == "BM25F" else
                    [["a", "b"], ["b"]])
        m.save_model(str(path))
    return path.read_bytes()


@pytest.mark.parametrize("name", LOADERS)
def test_every_truncation_of_a_valid_file(name, tmp_path):
    data = valid_bytes(name, tmp_path)
    loader, path = Loader(name), tmp_path / "f"
    for end in range(len(data) + 1):
        path.write_bytes(data[:end])
        result = loader.check(path)
        assert (result[0] == "ok") == (end == len(data)), end


@pytest.mark.parametrize("name", LOADERS)
def test_every_byte_of_a_valid_file_changed(name, tmp_path):
    data = valid_bytes(name, tmp_path)
    loader, path = Loader(name), tmp_path / "f"
    for i in range(len(data)):
        for byte in {data[i] ^ 0x01, 0xFF, 0x00} - {data[i]}:
            path.write_bytes(data[:i] + bytes([byte]) + data[i + 1:])
            loader.check(path)


@pytest.mark.parametrize("name", LOADERS)
@given(data=st.data())
def test_random_bytes_and_random_changes(name, tmp_path_factory, data):
    folder = tmp_path_factory.mktemp("random")
    valid = valid_bytes(name, folder)
    content = data.draw(st.one_of(
        st.binary(max_size=300),
        st.binary(max_size=300).map(lambda b: b"\x80\x04" + b),
        st.lists(st.tuples(st.integers(0, len(valid) - 1), st.integers(0, 255)),
                 min_size=1, max_size=8).map(lambda changes: bytes(
                     _apply(bytearray(valid), changes))),
    ))
    path = folder / "f"
    path.write_bytes(content)
    Loader(name).check(path)


def _apply(buffer, changes):
    for i, byte in changes:
        buffer[i] = byte
    return buffer


def _deep_stream(levels, key=None):
    """A pickle of lists nested `levels` deep (too deep for pickle.dumps), alone or in a dict
    under `key`."""
    nested = b"]" * levels + b"a" * (levels - 1)
    if key is None:
        return b"\x80\x02" + nested + b"."
    name = key.encode()
    return b"\x80\x02}X" + struct.pack("<I", len(name)) + name + nested + b"s."


# A load that meets one of NEVER_FITS under any key raises the cast RuntimeError.
# Values some fields take: the load works or raises the cast RuntimeError.
MAY_FIT = [[], {}, 0, -1, 2**64 - 1, 2**64, 10**400, 1.5, math.nan, [1], [1.5], [[1]],
           {"a": 1.0}, {"a": [1.0]}, {1: 1.0}, {b"\xff": 1.0}, [{"a": 1}], [{"a": -1}],
           [[{"a": 1}]], {"a": {"b": 1.0}}, ({"a": 1},), [{"a": 2**64 - 1}], (1.0, 2.0)]


@pytest.mark.parametrize("name", MODELS)
def test_a_key_holding_a_value_of_the_wrong_shape(name, tmp_path):
    valid = pickle.loads(valid_bytes(name, tmp_path))
    loader, path = Loader(name), tmp_path / "f"
    for key in READ_ORDER[name]:
        for value in NEVER_FITS + MAY_FIT:
            with open(path, "wb") as f:
                pickle.dump(dict(valid, **{key: value}), f)
            result = loader.check(path)
            if any(value is v for v in NEVER_FITS):
                assert result == ("raises", RuntimeError), (key, value)


SHAPES = {
    "empty": b"",
    "empty list": pickle.dumps([]),
    "list of ints": pickle.dumps([1, 2]),
    "list of a triple": pickle.dumps([("a", 1, 2)]),
    "int": pickle.dumps(5),
    "None": pickle.dumps(None),
    "str": pickle.dumps("text"),
    "empty dict": pickle.dumps({}),
    "lists nested 100000 deep": _deep_stream(100000),
    "corpus nested 100000 deep": _deep_stream(100000, "corpus"),
    "k nested 100000 deep": _deep_stream(100000, "k"),
    "corpus holding itself": pickle.dumps({"corpus": _self_list()}),
    "corpus None": pickle.dumps({"corpus": None}),
    "corpus a dict": pickle.dumps({"corpus": {"a": 1}}),
    # Streams that name globals, by every opcode that does.
    "GLOBAL and REDUCE": b"cbuiltins\ndict\n)R.",
    "STACK_GLOBAL": pickle.dumps(dict, protocol=4),
    "INST": b"(ibuiltins\ndict\n.",
    "OBJ": b"(cbuiltins\ndict\no.",
    "a class of this module": b"crankvale\nBM25\n)R.",
    "a global deep inside": pickle.dumps({"corpus": [complex(1, 2)],
                                          "tf": {"a": [complex(1, 2)]}}),
    "PERSID": b"Pabc\n.",
    "BINPERSID": b"\x80\x02X\x03\x00\x00\x00abcQ.",
    "EXT1": b"\x80\x02\x82\x01.",
    # Lengths no file can hold.
    "FRAME of 2**63 bytes": b"\x80\x04\x95" + struct.pack("<Q", 2**63 + 5) + b"}.",
    "BINUNICODE8 of 2**62 bytes": b"\x80\x04\x8d" + struct.pack("<Q", 2**62) + b"abc",
    "BINBYTES8 of 2**62 bytes": b"\x80\x04\x8e" + struct.pack("<Q", 2**62) + b"abc",
    "BYTEARRAY8 of 2**62 bytes": b"\x80\x05\x96" + struct.pack("<Q", 2**62) + b"abc",
    "LONG_BINGET of an index never put": b"\x80\x02j\xff\xff\xff\x7f.",
}


@pytest.mark.parametrize("content", list(SHAPES.values()), ids=list(SHAPES))
@pytest.mark.parametrize("name", LOADERS)
def test_files_of_the_wrong_shape(name, content, tmp_path):
    path = tmp_path / "f"
    path.write_bytes(content)
    result = Loader(name).check(path)
    assert result[0] == "raises" or name == "corpus"


@pytest.mark.parametrize(
    "key, value",
    [("doc_n", U64_MAX), ("dl", [U64_MAX, 0]), ("freq", [{"a": U64_MAX}, {}]),
     ("avgdl", 0.0), ("tf", {"a": [], "b": [1.0]})],
)
def test_loaded_sizes_and_counts_at_their_limits(key, value, tmp_path):
    """A load takes what converts; the operations then refuse what they cannot use."""
    valid = pickle.loads(valid_bytes("BM25", tmp_path))
    path = tmp_path / "f"
    with open(path, "wb") as f:
        pickle.dump(dict(valid, **{key: value}), f)
    m = rankvale.BM25()
    m.load_model(str(path))
    assert_same(getattr(m, key), value)
    for call in (lambda: m.get_scores([["a", "b"]]), lambda: m.get_topk([["b"]], 2),
                 lambda: m.set_tf(1.2, 0.75), lambda: m.set_idf(), lambda: state(m)):
        got = outcome(call)
        assert got[0] == "ok" or got[1] is IndexError, got


class _Calls:
    """A number whose float conversion runs `action` first."""

    def __init__(self, action, value):
        self.action, self.value = action, value

    def __float__(self):
        self.action()
        return self.value


def _load_through(monkeypatch, model, path, contents):
    """Loads `path` into `model` with the host's pickle replaced: its unpickler hands over
    `contents`, objects the restricted one could never build."""

    class Handing(pickle.Unpickler):
        def load(self):
            return contents

    monkeypatch.setattr(pickle, "Unpickler", Handing)
    return outcome(lambda: model.load_model(str(path)))


def test_a_load_whose_values_change_the_model_being_loaded(monkeypatch, tmp_path):
    """BM25F keeps dl, df and freq through a load, under the ids of the model's vocabulary:
    a load during which the caller's code added terms to it is refused and leaves the
    model as that code left it."""
    f = built("BM25F")
    f.save_model(str(tmp_path / "f"))
    contents = pickle.loads((tmp_path / "f").read_bytes())
    sneaky = dict(contents, k=_Calls(lambda: setattr(f, "df", {"new%d" % i: 1.0
                                                              for i in range(40)}), 2.0))
    after_change = dict(state(f), df={"new%d" % i: 1.0 for i in range(40)})
    assert _load_through(monkeypatch, f, tmp_path / "f", sneaky) == ("raises", RuntimeError)
    assert_same(state(f), after_change)
    # A change that adds no term leaves the load to work.
    harmless = dict(contents, k=_Calls(lambda: setattr(f, "df", {"a": 5.0}), 2.0))
    assert _load_through(monkeypatch, f, tmp_path / "f", harmless)[0] == "ok"
    assert_same([f.k, f.df], [2.0, {"a": 5.0}])
    # A single-field load replaces every table of terms: the file wins.
    m = built("BM25")
    m.save_model(str(tmp_path / "m"))
    contents = pickle.loads((tmp_path / "m").read_bytes())
    expected = state(m)
    rebuild = dict(contents, k=_Calls(lambda: m.set_model([["x", "y"], ["z"]]), expected["k"]))
    assert _load_through(monkeypatch, m, tmp_path / "m", rebuild)[0] == "ok"
    assert_same(state(m), expected)


# --- tokens ------------------------------------------------------------------------------

LONG = "x" * (1 << 20)
ODD_TOKENS = ["", "a\x00b", "\x00", "a", "a\x00", LONG, LONG + "y", "\U0001f642"]


def odd_corpus(name):
    docs = [["", "a\x00b", ""], ["a", "\x00", LONG], [], [LONG + "y", "a\x00", "a", LONG],
            ["\U0001f642", ""]]
    return [[d[:1] for d in docs], docs] if name == "BM25F" else docs


@pytest.mark.parametrize("name", MODELS)
def test_empty_nul_and_very_long_tokens_are_terms_like_any_other(name, tmp_path):
    corpus = odd_corpus(name)
    m, r = getattr(rankvale, name)(), getattr(ref, name)()
    m.set_model(corpus)
    r.set_model(corpus)
    expected = {key: getattr(r, key) for key in state(m)}
    assert_same(state(m), expected)
    assert set(m.tf) == set(ODD_TOKENS) - ({"a\x00b", "a", "\x00", "\U0001f642"} - set(
        t for field in (corpus if name == "BM25F" else [corpus]) for d in field for t in d))
    queries = [[t] for t in ODD_TOKENS] + [ODD_TOKENS, ["a\x00c", "x" * 10]]
    docs = [{"id": str(i)} for i in range(5)] if name == "BM25F" else list("vwxyz")
    assert_same(m.get_scores(queries), r.get_scores(queries))
    assert_same(m.get_topk(queries, 5), r.get_topk(queries, 5))
    assert_same(m.get_topk_docs(queries, docs, 3), r.get_topk_docs(queries, docs, 3))
    m.save_model(str(tmp_path / "f"))
    loaded = getattr(rankvale, name)()
    loaded.load_model(str(tmp_path / "f"))
    assert_same(loaded.get_scores(queries), r.get_scores(queries))


@pytest.mark.parametrize("name", MODELS)
def test_long_queries_and_large_batches(name):
    m, r = built(name), getattr(ref, name)()
    r.set_model(FIELDS if name == "BM25F" else CORPUS)
    long_query = ["a", "zz", "d", "a"] * 25000
    queries = [long_query] + [["c"], [], ["a", "b"]] * 2000
    assert_same(m.get_scores(queries), r.get_scores(queries))
    assert_same(m.get_topk(queries, 4), r.get_topk(queries, 4))


# Terms that are not UTF-8 (the last one an encoded surrogate), and valid names to build the
# same documents with: every number must come out the same.
RENAMED = {b"\xff": "p", b"a\x00\xfe": "q", b"\xc3": "r", b"\xed\xa0\x80": "s"}
TERM_TABLES = {"df", "idf", "tf", "freq", "optk_set", "total_df", "field_freq"}


def _rename(x):
    if isinstance(x, list):
        return [_rename(y) for y in x]
    return RENAMED.get(x, x)


@pytest.mark.parametrize("name", MODELS)
def test_terms_that_are_not_utf8(name, tmp_path):
    docs = [[b"\xff", "a", b"\xff"], [b"a\x00\xfe", "a"], [b"\xc3", b"\xed\xa0\x80"], []]
    corpus = [docs, [d[::-1] for d in docs]] if name == "BM25F" else docs
    m, twin = getattr(rankvale, name)(), getattr(rankvale, name)()
    m.set_model(corpus)
    twin.set_model(_rename(corpus))
    # Reading a table of terms decodes them, and cannot; the numbers read as they are.
    for key, value in state(twin).items():
        if key in TERM_TABLES and value:
            with pytest.raises(UnicodeDecodeError):
                getattr(m, key)
        else:
            assert_same(getattr(m, key), value, key)
    queries = [[b"\xff"], [b"\xc3", "a", b"a\x00\xfe"], [b"\xed\xa0\x80", b"\xff"]]
    assert_same(m.get_scores(queries), twin.get_scores(_rename(queries)))
    assert_same(m.get_topk(queries, 3), twin.get_topk(_rename(queries), 3))
    if name == "BM25T":
        assert_same(m.compute_optimal_k(b"\xc3", 2.0, 0.5, 0.01, 50),
                    twin.compute_optimal_k("r", 2.0, 0.5, 0.01, 50))
    # A save that cannot write the terms leaves the file as it was.
    path = tmp_path / "f"
    path.write_bytes(b"before")
    with pytest.raises(UnicodeDecodeError):
        m.save_model(str(path))
    assert path.read_bytes() == b"before"
    # A short tf list is named, its bytes escaped.
    m.tf = {b"\xff\x00": [1.0]}
    with pytest.raises(IndexError, match=r"'\\xff\\x00'"):
        m.get_scores([[b"\xff\x00"]])


def test_texts_that_are_not_utf8(tmp_path):
    m = built("BM25")
    docs = ["t0", b"t1", b"\xfft2", "t3"]
    # Only the texts returned are decoded.
    assert m.get_topk_docs([["b"], ["d"]], docs, 1) == [["t1"], ["t3"]]
    with pytest.raises(UnicodeDecodeError):
        m.get_topk_docs([["zz"]], docs, 3)
    path = tmp_path / "f"
    path.write_bytes(b"before")
    with pytest.raises(UnicodeDecodeError):
        m.save_corpus(str(path), docs)
    assert path.read_bytes() == b"before"


def test_a_file_holding_terms_that_are_not_utf8(tmp_path):
    valid = pickle.loads(valid_bytes("BM25", tmp_path))
    contents = dict(valid, tf={b"\xff": [1.0, 2.0], "a": [0.5, 0.0]}, idf={b"\xff": 2.0},
                    df={b"\xfe": 1.0}, freq=[{b"\xfd": 1}, {}])
    with open(tmp_path / "f", "wb") as f:
        pickle.dump(contents, f)
    m = rankvale.BM25()
    m.load_model(str(tmp_path / "f"))
    for key in ("tf", "idf", "df", "freq"):
        with pytest.raises(UnicodeDecodeError):
            getattr(m, key)
    assert m.get_scores([[b"\xff", "a"]]) == [[2.0, 4.0]]  # "a" has no idf


SURROGATE = "\ud800"


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.init([[SURROGATE]]),
        lambda m: m.get_topk([["a"], [SURROGATE]], 1),
        lambda m: setattr(m, "tf", {SURROGATE: [1.0]}),
        lambda m: setattr(m, "df", {"a": 1.0, SURROGATE: 1.0}),
        lambda m: setattr(m, "freq", [{"a": 1}, {SURROGATE: 1}]),
        lambda m: m.save_model(SURROGATE),
        lambda m: m.load_model("a" + SURROGATE),
        lambda m: m.compute_optimal_k(SURROGATE, 1.5, 0.0, 0.05, 10),
    ],
)
def test_text_without_a_utf8_form_is_refused(call):
    """A str holding a lone surrogate has no UTF-8 bytes: as a token or a path it does not
    convert."""
    m = built("BM25T")
    before = state(m)
    with pytest.raises(TypeError):
        call(m)
    assert_same(state(m), before)


def test_texts_without_a_utf8_form_are_handed_back(tmp_path):
    m = built("BM25")
    assert m.get_topk_docs([["b"]], ["t0", SURROGATE, "t2", "t3"], 1) == [[SURROGATE]]
    f = built("BM25F")
    records = [{"id": str(i), SURROGATE: SURROGATE} for i in range(4)]
    assert f.get_topk_docs([["d"]], records, 1) == [[records[3]]]
    m.save_corpus(str(tmp_path / "c"), [SURROGATE, "x"])
    assert m.load_corpus(str(tmp_path / "c")) == [SURROGATE, "x"]


# --- conversions that run the caller's code ----------------------------------------------
#
# A value's __float__ or __index__, or a sequence's __iter__, may change the very lists and
# dicts being converted, and drop the last reference to what is being read. Each case runs
# in a child interpreter whose allocator fills freed memory (PYTHONMALLOC=debug), so reading
# a freed object crashes there instead of going unnoticed; the child prints what the call
# raised and whether the model changed.

PRELUDE = '''
import rankvale


class Clears:
    """A number whose conversion empties `box` (the container holding it), then returns
    `result`."""

    def __init__(self, box, result):
        self.box, self.result = box, result

    def _convert(self):
        box, self.box = self.box, None
        box.clear()
        return self.result

    __float__ = __index__ = _convert


class Grows:
    """A number whose conversion adds entries to `box`, a dict, until it has grown."""

    def __init__(self, box, result):
        self.box, self.result = box, result

    def __float__(self):
        for i in range(100):
            self.box["new%d" % i] = 1.0
        return self.result

    __index__ = __float__


class Doc:
    """A document whose iteration empties `box` (the corpus holding it)."""

    def __init__(self, box, tokens):
        self.box, self.tokens = box, tokens

    def __len__(self):
        return len(self.tokens)

    def __getitem__(self, i):
        return self.tokens[i]

    def __iter__(self):
        box, self.box = self.box, None
        if box is not None:
            box.clear()
        return iter(self.tokens)


class Index:
    """An n whose conversion runs `action` first."""

    def __init__(self, action, n):
        self.action, self.n = action, n

    def __index__(self):
        self.action()
        return self.n


def snapshot(m):
    names = [n for n in ("doc_n", "dl", "df", "idf", "tf", "freq", "b", "w", "field_dl",
                         "field_freq", "total_df") if hasattr(m, n)]
    return repr([getattr(m, n) for n in names])


def run(m, call):
    before = snapshot(m)
    try:
        result = call()
    except Exception as error:
        print(type(error).__name__, "unchanged" if snapshot(m) == before else "changed")
    else:
        print("ok", result)


m = rankvale.BM25()
m.set_model([["a", "b"], ["b"], ["c"]])
f = rankvale.BM25F()
f.set_model([[["a"], ["b"]], [["b"], ["a", "c"]]])
'''

MUTATIONS = {
    # tf, idf, df: lists and dicts of floats
    "tf: __float__ empties the list, returns an int":
        ("v = []; v += [Clears(v, 1), 2.0]; t = {'a': v}; del v\n"
         "run(m, lambda: setattr(m, 'tf', t))", "TypeError unchanged"),
    "tf: __float__ empties the list, returns a float":
        ("v = []; v += [Clears(v, 1.0), 2.0]; t = {'a': v}; del v\n"
         "run(m, lambda: setattr(m, 'tf', t) or m.tf)", "ok {'a': [1.0]}"),
    "tf: __float__ empties the dict of lists":
        ("t = {}; t['a'] = [Clears(t, 1.0), 2.0]; t['b'] = [3.0]\n"
         "run(m, lambda: setattr(m, 'tf', t) or m.tf)", "ok {'a': [1.0, 2.0]}"),
    "tf: a list whose iteration empties the dict":
        ("t = {}; t['a'] = Doc(t, [1.0, 2.0]); t['b'] = [3.0]\n"
         "run(m, lambda: setattr(m, 'tf', t) or m.tf)", "ok {'a': [1.0, 2.0]}"),
    "idf: __float__ empties the dict, returns an int":
        ("d = {}; d['a'] = Clears(d, 1); d['b'] = 2.0\n"
         "run(m, lambda: setattr(m, 'idf', d))", "TypeError unchanged"),
    "idf: __float__ empties the dict, returns a float":
        ("d = {}; d['a'] = Clears(d, 1.5); d['b'] = 2.0\n"
         "run(m, lambda: setattr(m, 'idf', d) or m.idf)", "ok {'a': 1.5}"),
    "df: __float__ grows the dict":
        ("d = {}; d['a'] = Grows(d, 1.5)\n"
         "run(m, lambda: setattr(m, 'df', d) or len(m.df))", None),
    # freq: a list of dicts of ints
    "freq: __index__ empties the list holding the document":
        ("v = []; doc = {'a' * 3: None, 'b' * 3: 10**30}; doc['a' * 3] = Clears(v, 1)\n"
         "v.append(doc); del doc\n"
         "run(m, lambda: setattr(m, 'freq', v))", "TypeError unchanged"),
    "freq: __index__ empties the document":
        ("doc = {}; doc['a'] = Clears(doc, 2); doc['b'] = 3\n"
         "run(m, lambda: setattr(m, 'freq', [doc]) or m.freq)", "ok [{'a': 2}]"),
    "freq: __index__ grows the document":
        ("doc = {}; doc['a'] = Grows(doc, 2)\n"
         "run(m, lambda: setattr(m, 'freq', [doc]) or len(m.freq[0]))", None),
    "freq: __index__ empties the document, returns a float":
        ("doc = {}; doc['a'] = Clears(doc, 2.0)\n"
         "run(m, lambda: setattr(m, 'freq', [doc]))", "TypeError unchanged"),
    # lists the binding layer converts itself
    "dl: __index__ empties the list":
        ("v = []; v += [Clears(v, 1), 2, 3]\n"
         "run(m, lambda: setattr(m, 'dl', v) or m.dl)", None),
    "BM25F b: __float__ empties the list":
        ("v = []; v += [Clears(v, 1.0), 2.0]\n"
         "run(f, lambda: setattr(f, 'b', v) or f.b)", None),
    "BM25F field_freq: __index__ empties the list of fields":
        ("v = []; v.append([{'a' * 3: Clears(v, 1), 'b' * 3: 2}]); \n"
         "run(f, lambda: setattr(f, 'field_freq', v) or f.field_freq)", None),
    # corpora and queries
    "set_model: a document whose iteration empties the corpus":
        ("c = []; c += [Doc(c, ['a', 'b']), ['b'], ['c']]\n"
         "run(m, lambda: m.set_model(c) or m.doc_n)", "ok 1"),
    "BM25F set_model: a document whose iteration empties its field":
        ("fld = []; fld += [Doc(fld, ['a']), ['b']]\n"
         "run(f, lambda: f.set_model([fld, [['a'], ['b']]]))", "ValueError unchanged"),
    "get_topk: n empties the queries":
        ("q = [['a'], ['b']]\n"
         "run(m, lambda: m.get_topk(q, Index(q.clear, 1)))",
         "ok ([[0.8006769412340622], [0.529581554079702]], [[0], [1]])"),
    "get_topk_docs: n empties the texts":
        ("docs = ['x', 'y', 'z']\n"
         "run(m, lambda: m.get_topk_docs([['c']], docs, Index(docs.clear, 1)))", "ok [['z']]"),
    "BM25F get_topk_docs: n empties the records":
        ("r = [{'id': '0'}, {'id': '1'}]\n"
         "run(f, lambda: f.get_topk_docs([['c']], r, Index(r.clear, 1)))", "ok [[{'id': '1'}]]"),
    "BM25F get_topk_docs: n empties a record":
        ("r = [{'id': '0'}, {'id': '1'}]\n"
         "run(f, lambda: f.get_topk_docs([['c']], r, Index(r[1].clear, 1)))", "ok [[{}]]"),
    "BM25F get_topk_docs: n puts a number into a record":
        ("r = [{'id': '0'}, {'id': '1'}]\n"
         "run(f, lambda: f.get_topk_docs([['c']], r, Index(lambda: r[1].update(id=1), 1)))",
         "TypeError unchanged"),
    "save_corpus: texts whose iteration empties the list holding them":
        ("import tempfile, os\n"
         "p = os.path.join(tempfile.mkdtemp(), 'c')\n"
         "holder = []; holder.append(Doc(holder, ['x', 'y']))\n"
         "run(m, lambda: m.save_corpus(p, holder[0]) or m.load_corpus(p))", "ok ['x', 'y']"),
}


@pytest.mark.parametrize("code, expected", list(MUTATIONS.values()), ids=list(MUTATIONS))
def test_conversions_that_change_what_they_convert(code, expected):
    env = dict(os.environ, PYTHONMALLOC="debug")
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(rankvale.__file__),
                                         env.get("PYTHONPATH", "")])
    child = subprocess.run([sys.executable, "-c", PRELUDE + code], env=env,
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr[-3000:]
    printed = child.stdout.strip()
    if expected is None:
        assert printed.startswith("ok") or printed == "TypeError unchanged", printed
    else:
        assert printed == expected


# --- BM25T: the largest max_iter ends -----------------------------------------------------

# An iteration whose state (k, step bound, damping) repeats stays there; every run
# repeats within a few thousand steps (the damping halves to 0 after about 1100), so the
# reference run for 3000 gives what the largest max_iter must give.
@given(data=st.data())
def test_bm25t_with_any_parameters_and_the_largest_max_iter(data):
    corpus = data.draw(sts.corpora())
    floats = st.one_of(sts.odd_floats(), st.sampled_from(sts.DEGENERATE_FLOATS))
    k, b, eps = data.draw(st.tuples(floats, floats, floats))
    m, r = rankvale.BM25T(), ref.BM25T()
    m.set_model(corpus, k, b, eps, U32_MAX)
    r.set_model(corpus, k, b, eps, 3000)
    assert_same([m.optk_set, m.tf], [r.optk_set, r.tf])
    m.set_tf(k, b, eps, U32_MAX)
    assert_same([m.optk_set, m.tf], [r.optk_set, r.tf])
