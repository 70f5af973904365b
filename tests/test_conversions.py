"""The Python surface: registration order, signatures, docstrings, defaults,
argument conversions and their refusals, attribute reads and writes."""

import fractions
import os
import re
import subprocess
import sys

import pytest

import rankvale
import reference as ref
from bits import assert_same
from conftest import PARAMETERS, SINGLE_FIELD, fields

U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1
CLASS_ORDER = ["Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]
# Registered by the model and corpus file code; checked for their place when present.
FILE_METHODS = {"save_corpus", "load_corpus", "save_model", "load_model"}
FILES = ["save_model", "load_model"]
MEMBERS = {
    "Base": ["__init__", "init", "set_idf", "get_scores", "get_topk", "get_topk_docs",
             "save_corpus", "load_corpus", "set_tf", "set_model", *FILES,
             "doc_n", "avgdl", "dl", "df", "idf", "tf", "freq"],
    "TFIDF": ["__init__", "set_tf", "set_idf", "set_model", *FILES],
    "BM25": ["__init__", "set_tf", "set_model", *FILES, "k", "b"],
    "BM11": ["__init__", "set_tf", "set_model", *FILES, "k"],
    "BM15": ["__init__", "set_tf", "set_model", *FILES, "k"],
    "BM25L": ["__init__", "set_tf", "set_model", *FILES, "k", "b", "delta"],
    "BM25Plus": ["__init__", "set_tf", "set_model", *FILES, "k", "b", "delta"],
    "BM25T": ["__init__", "set_tf", "compute_optimal_k", "set_model", *FILES,
              "k", "b", "eps", "max_iter", "optk_set"],
}
CORPUS_T = "corpus: list[list[str]]"
QUERIES_T = "queries: list[list[str]]"
# (class, method): (parameters after self, return type, docstring)
METHODS = {
    ("Base", "init"): (CORPUS_T, "None", "Initialize the corpus"),
    ("Base", "set_idf"): ("", "None", "Calculate the IDF values"),
    ("Base", "get_scores"): (QUERIES_T, "list[list[float]]", "Get scores for queries"),
    ("Base", "get_topk"): (QUERIES_T + ", n: int = 5",
                           "tuple[list[list[float]], list[list[int]]]",
                           "Get top-k scores and indices"),
    ("Base", "get_topk_docs"): (QUERIES_T + ", docs: list[str], n: int = 5", "list[list[str]]",
                                "Get top-k documents"),
    ("Base", "set_tf"): ("k: float, b: float", "None", "Set term frequency values"),
    ("Base", "set_model"): (CORPUS_T + ", k: float, b: float", "None", "Set a model"),
    ("TFIDF", "set_tf"): ("", "None", "Set term frequency values"),
    ("TFIDF", "set_idf"): ("", "None", "Calculate the IDF values"),
    ("TFIDF", "set_model"): (CORPUS_T, "None", "Set a TF-IDF model"),
    ("BM25", "set_tf"): ("k: float, b: float", "None", "Set term frequency values"),
    ("BM25", "set_model"): (CORPUS_T + ", k: float = 1.5, b: float = 0.75", "None",
                            "Set a BM25 model"),
    ("BM11", "set_tf"): ("k: float", "None", "Set term frequency values"),
    ("BM11", "set_model"): (CORPUS_T + ", k: float = 1.5", "None", "Set a BM11 model"),
    ("BM15", "set_tf"): ("k: float", "None", "Set term frequency values"),
    ("BM15", "set_model"): (CORPUS_T + ", k: float = 1.5", "None", "Set a BM15 model"),
    ("BM25L", "set_tf"): ("k: float, b: float, delta: float", "None",
                          "Set term frequency values"),
    ("BM25L", "set_model"): (CORPUS_T + ", k: float = 1.5, b: float = 0.75, delta: float = 1.0",
                             "None", "Set a BM25L model"),
    ("BM25Plus", "set_tf"): ("k: float, b: float, delta: float", "None",
                             "Set term frequency values"),
    ("BM25Plus", "set_model"): (
        CORPUS_T + ", k: float = 1.5, b: float = 0.75, delta: float = 1.0", "None",
        "Set a BM25Plus model"),
    ("BM25T", "set_tf"): ("k: float, b: float, eps: float, max_iter: int", "None",
                          "Set term frequency values"),
    ("BM25T", "compute_optimal_k"): (
        "word: str, k: float, sum_log_c: float, eps: float, max_iter: int", "float",
        "Compute the optimal k"),
    ("BM25T", "set_model"): (
        CORPUS_T + ", k: float = 1.5, b: float = 0.75, eps: float = 0.05, max_iter: int = 100",
        "None", "Set a BM25T model"),
}
CORPUS = [["b", "a", "b"], ["c", "b", "d"], [], ["a"]]


def build(name, corpus=CORPUS, **kwargs):
    m = getattr(rankvale, name)()
    m.set_model(corpus, **kwargs)
    return m


# -- registration ---------------------------------------------------------------------


def test_module_holds_the_classes_in_registration_order():
    names = [name for name in vars(rankvale) if not name.startswith("__")]
    assert names == [c for c in CLASS_ORDER if c in names]
    assert set(CLASS_ORDER[:-1]) <= set(names)
    assert all(isinstance(getattr(rankvale, name), type) for name in names)
    assert rankvale.__doc__ is None


@pytest.mark.parametrize("name", CLASS_ORDER[:-1])
def test_class_members_in_registration_order(name):
    cls = getattr(rankvale, name)
    members = [m for m in vars(cls) if m in MEMBERS[name]]
    assert members == [m for m in MEMBERS[name] if m in members]
    assert set(MEMBERS[name]) - FILE_METHODS <= set(members)
    for attribute in PARAMETERS.get(name, ()) if name != "Base" else MEMBERS["Base"][-7:]:
        assert isinstance(vars(cls)[attribute], property)


@pytest.mark.parametrize("name", CLASS_ORDER[:-1])
def test_inheritance(name):
    cls = getattr(rankvale, name)
    chain = [c.__name__ for c in cls.__mro__]
    expected = ["Base", "pybind11_object", "object"]
    assert chain == (expected if name == "Base" else [name] + expected)
    assert cls.__doc__ is None
    assert isinstance(cls(), rankvale.Base)


@pytest.mark.parametrize("key", list(METHODS), ids=lambda key: ".".join(key))
def test_signature_and_docstring(key):
    name, method = key
    parameters, returns, doc = METHODS[key]
    text = vars(getattr(rankvale, name))[method].__doc__
    first, _, rest = text.partition("\n")
    self_part = "self: rankvale.%s" % name + (", " + parameters if parameters else "")
    assert first == "%s(%s) -> %s" % (method, self_part, returns)
    assert rest.strip() == doc


@pytest.mark.parametrize("name", CLASS_ORDER[:-1])
def test_constructor_has_no_docstring(name):
    text = getattr(rankvale, name).__init__.__doc__
    assert text.partition("\n")[2].strip() == ""


# -- fresh objects, defaults and keywords -------------------------------------------------

FRESH_PARAMETERS = {"k": 0.0, "b": 0.0, "delta": 0.0, "eps": 0.0, "max_iter": 0, "optk_set": {}}
DEFAULTS = {
    "TFIDF": {},
    "BM25": {"k": 1.5, "b": 0.75},
    "BM11": {"k": 1.5},
    "BM15": {"k": 1.5},
    "BM25L": {"k": 1.5, "b": 0.75, "delta": 1.0},
    "BM25Plus": {"k": 1.5, "b": 0.75, "delta": 1.0},
    "BM25T": {"k": 1.5, "b": 0.75, "eps": 0.05, "max_iter": 100},
}


@pytest.mark.parametrize("name", ["Base"] + SINGLE_FIELD)
def test_fresh_object_is_empty_with_parameters_0(name):
    got = fields(getattr(rankvale, name)())
    expected = {"doc_n": 0, "avgdl": 0.0, "dl": [], "df": {}, "idf": {}, "tf": {}, "freq": []}
    expected.update({p: FRESH_PARAMETERS[p] for p in PARAMETERS[name]})
    assert_same(got, expected)


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_set_model_defaults_and_keywords(name):
    defaulted = build(name)
    for param, value in DEFAULTS[name].items():
        assert_same(getattr(defaulted, param), value)
    keyworded = getattr(rankvale, name)()
    assert keyworded.set_model(corpus=CORPUS, **DEFAULTS[name]) is None
    twin = ref.CLASSES[name]()
    twin.set_model(CORPUS)
    assert_same(fields(defaulted), fields(twin))
    assert_same(fields(keyworded), fields(twin))
    if name != "TFIDF":
        keyworded.set_tf(**DEFAULTS[name])
        assert_same(fields(keyworded), fields(twin))


def test_query_keywords():
    m = build("BM25")
    assert_same(m.get_scores(queries=[["a"]]), m.get_scores([["a"]]))
    assert_same(m.get_topk(queries=[["a"]], n=2), m.get_topk([["a"]], 2))
    assert m.get_topk_docs(queries=[["a"]], docs=list("wxyz"), n=2) == [["z", "w"]]
    t = build("BM25T")
    assert_same(t.compute_optimal_k(word="b", k=1.5, sum_log_c=0.0, eps=0.05, max_iter=100),
                t.compute_optimal_k("b", 1.5, 0.0, 0.05, 100))


# -- lists: any sequence but str and bytes ------------------------------------------------


def test_tuples_are_lists():
    as_lists, as_tuples = build("BM25"), rankvale.BM25()
    as_tuples.set_model(tuple(tuple(doc) for doc in CORPUS))
    assert_same(fields(as_tuples), fields(as_lists))
    queries = (("a", "b"), ("zz",), ())
    assert_same(as_tuples.get_scores(queries), as_lists.get_scores([list(q) for q in queries]))
    assert_same(as_tuples.get_topk(queries, 3), as_lists.get_topk([list(q) for q in queries], 3))
    assert_same(as_tuples.get_topk_docs(queries, tuple("wxyz"), 2),
                as_lists.get_topk_docs([list(q) for q in queries], list("wxyz"), 2))
    as_tuples.dl = (1, 2)
    as_tuples.freq = ({"a": 1},)
    as_tuples.tf = {"a": (1.0, 2.0)}
    assert_same([as_tuples.dl, as_tuples.freq, as_tuples.tf], [[1, 2], [{"a": 1}], {"a": [1.0, 2.0]}])


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.get_scores(["ab", "c"]),
        lambda m: m.get_scores("ab"),
        lambda m: m.get_topk(["ab"], 1),
        lambda m: m.get_topk_docs(["ab"], ["w", "x", "y", "z"], 1),
        lambda m: m.get_topk_docs([["a"]], "wxyz", 1),
        lambda m: m.get_topk_docs([["a"]], b"wxyz", 1),
        lambda m: m.get_scores([b"ab"]),
        lambda m: m.get_scores([[1]]),
        lambda m: m.get_scores([{"a": 1}]),
        lambda m: m.set_model(["ba", "cbd"]),
        lambda m: m.set_model("bacbd"),
        lambda m: m.init(["ab"]),
        lambda m: m.set_model([["a", None]]),
        lambda m: m.set_model([["a", "\ud800"]]),  # no UTF-8 form
        lambda m: m.get_scores([["\udfff"]]),
        lambda m: m.get_topk_docs([["a"]], ["w", "x", "y", 3], 1),
    ],
)
def test_a_string_where_a_list_is_expected_is_refused(call):
    m = build("BM25")
    before = fields(m)
    with pytest.raises(TypeError, match=r"(queries|corpus|docs): list\["):
        call(m)
    assert_same(fields(m), before)


@pytest.mark.parametrize(
    "attribute, value",
    [
        ("dl", "12"),
        ("dl", [1, -2]),
        ("dl", [1.0]),
        ("df", [("a", 1.0)]),
        ("df", {"a": "1"}),
        ("idf", {1: 1.0}),
        ("tf", {"a": "12"}),
        ("tf", {"a": [1.0, "x"]}),
        ("freq", [[("a", 1)]]),
        ("freq", [{"a": -1}]),
        ("freq", [{"a": 1.0}]),
        ("freq", "a"),
        ("avgdl", "1"),
        ("k", None),
    ],
)
def test_assignments_that_do_not_convert_change_nothing(attribute, value):
    m = build("BM25")
    before = fields(m)
    with pytest.raises(TypeError):
        setattr(m, attribute, value)
    assert_same(fields(m), before)


def test_bytes_tokens_are_taken_byte_for_byte():
    as_str = build("BM25", [["caf\u00e9", "a"], ["a", "e\u0301"]])
    as_bytes = build("BM25", [[b"caf\xc3\xa9", b"a"], ["a", "e\u0301".encode()]])
    assert_same(fields(as_bytes), fields(as_str))
    assert list(as_bytes.df) == ["caf\u00e9", "a", "e\u0301"]
    assert_same(as_bytes.get_scores([[b"caf\xc3\xa9"], ["\u00e9"]]),
                as_str.get_scores([["caf\u00e9"], ["\u00e9"]]))
    # not UTF-8: counted and queried all the same
    odd = build("BM25", [[b"\xff", "a"], ["a"], [b"\xff\xfe"]])
    stand_in = build("BM25", [["X", "a"], ["a"], ["Y"]])
    assert_same([odd.doc_n, odd.dl, odd.avgdl], [stand_in.doc_n, stand_in.dl, stand_in.avgdl])
    assert_same(odd.get_scores([[b"\xff"], [b"\xff\xfe", "a"], ["\u00ff"]]),
                stand_in.get_scores([["X"], ["Y", "a"], ["\u00ff"]]))
    assert odd.get_topk_docs([[b"\xff"]], [b"d\xc3\xa9", "e", "f"], 2) == [["d\u00e9", "e"]]


# -- numbers ------------------------------------------------------------------------------


class Index:
    """An int by its __index__ only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("n", [-1, 2.0, 2**64, "2", None])
def test_n_must_be_a_non_negative_int(n):
    m = build("BM25")
    before = fields(m)
    for call in (lambda: m.get_topk([["a"]], n), lambda: m.get_topk_docs([["a"]], list("wxyz"), n)):
        with pytest.raises(TypeError, match="n: int"):
            call()
    assert_same(fields(m), before)


def test_n_accepts_an_index():
    m = build("BM25")
    assert_same(m.get_topk([["a"]], Index(2)), m.get_topk([["a"]], 2))
    assert_same(m.get_topk_docs([["a"]], list("wxyz"), Index(0)), [[]])


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.set_model(CORPUS, max_iter=2**32),
        lambda m: m.set_model(CORPUS, max_iter=-1),
        lambda m: m.set_model(CORPUS, max_iter=100.0),
        lambda m: m.set_tf(1.5, 0.75, 0.05, 2**32),
        lambda m: m.set_tf(1.5, 0.75, 0.05, -1),
        lambda m: m.compute_optimal_k("a", 1.5, 0.0, 0.05, 2**32),
        lambda m: m.compute_optimal_k("a", 1.5, 0.0, 0.05, -1),
        lambda m: setattr(m, "max_iter", 2**32),
        lambda m: setattr(m, "max_iter", -1),
    ],
)
def test_max_iter_must_fit_32_bits(call):
    m = build("BM25T", k=1.2, max_iter=7)
    before = fields(m)
    with pytest.raises(TypeError):
        call(m)
    assert_same(fields(m), before)


def test_max_iter_takes_the_largest_32_bit_value():
    m = build("BM25T", max_iter=U32_MAX)
    assert m.max_iter == U32_MAX
    assert_same(fields(m), {**fields(build("BM25T")), "max_iter": U32_MAX})
    m.max_iter = Index(5)
    assert m.max_iter == 5


def test_floats_accept_ints_and_float_convertibles():
    as_ints = build("BM25L", k=2, b=1, delta=0)
    as_floats = build("BM25L", k=2.0, b=1.0, delta=0.0)
    assert_same(fields(as_ints), fields(as_floats))
    as_others = build("BM25L", k=fractions.Fraction(2), b=Index(1), delta=fractions.Fraction(0))
    assert_same(fields(as_others), fields(as_floats))
    m = rankvale.BM25T()
    m.k, m.b, m.eps, m.avgdl = 3, fractions.Fraction(1, 2), Index(1), 4
    m.df, m.idf, m.optk_set = {"a": 1}, {"a": 2}, {"a": Index(3)}
    m.tf = {"a": [1, Index(2), fractions.Fraction(3, 4)]}
    assert_same([m.k, m.b, m.eps, m.avgdl, m.df, m.idf, m.optk_set, m.tf],
                [3.0, 0.5, 1.0, 4.0, {"a": 1.0}, {"a": 2.0}, {"a": 3.0}, {"a": [1.0, 2.0, 0.75]}])


# -- attribute reads and writes -------------------------------------------------------------


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_every_read_is_a_fresh_object(name):
    m = build(name)
    before = fields(m)
    for attribute, value in fields(m).items():
        if isinstance(value, (list, dict)):
            assert getattr(m, attribute) is not getattr(m, attribute)
    read = fields(m)
    read["dl"].append(9)
    read["df"]["a"] = -1.0
    read["idf"].clear()
    read["tf"]["a"][0] = -1.0
    read["tf"]["zz"] = [1.0]
    read["freq"][0]["b"] = 99
    read["freq"].pop()
    if "optk_set" in read:
        read["optk_set"]["a"] = 0.0
    assert_same(fields(m), before)


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_writes_replace_whole_fields(name):
    m = build(name)
    written = {
        "doc_n": 1,
        "avgdl": -0.0,
        "dl": [5],
        "df": {"zz": 2.0},
        "idf": {"a": float("nan")},
        "tf": {"zz": [0.25, -0.0, 7.0]},
        "freq": [{"zz": 3}, {}],
        "k": 9.0,
        "b": -1.0,
        "delta": float("inf"),
        "eps": 0.5,
        "max_iter": 3,
        "optk_set": {"c": 2.0},
    }
    for attribute in fields(m):
        setattr(m, attribute, written[attribute])
    assert_same(fields(m), {a: written[a] for a in fields(m)})
    for attribute in ("df", "idf", "tf", "freq", "dl") + (("optk_set",) if name == "BM25T" else ()):
        empty = {} if isinstance(written[attribute], dict) else []
        setattr(m, attribute, empty)
        assert_same(getattr(m, attribute), empty)


def test_dict_keys_come_in_first_seen_order():
    m = build("BM25T", [["b", "a", "b"], ["c", "b", "d"], [], ["a"]])
    for table in (m.df, m.idf, m.tf, m.optk_set):
        assert list(table) == ["b", "a", "c", "d"]
    assert [list(doc) for doc in m.freq] == [["b", "a"], ["c", "b", "d"], [], ["a"]]
    # a build starts its vocabulary afresh
    m.set_model([["d", "a"], ["e"]])
    for table in (m.df, m.idf, m.tf, m.optk_set):
        assert list(table) == ["d", "a", "e"]


def test_key_order_is_the_same_on_every_run():
    script = (
        "import rankvale\n"
        "m = rankvale.BM25()\n"
        "m.set_model([[str(i * 7919 % 1000) for i in range(j, 2000, 3)] for j in range(5)])\n"
        "print(list(m.tf)[:50], list(m.freq[2])[:50])\n"
    )
    runs = set()
    for seed in ("0", "1", "12345"):
        env = dict(os.environ, PYTHONHASHSEED=seed)
        runs.add(subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                capture_output=True, text=True).stdout)
    assert len(runs) == 1
    expected = [str(i * 7919 % 1000) for i in range(0, 2000, 3)]
    assert runs.pop().startswith(str(list(dict.fromkeys(expected))[:50]))
