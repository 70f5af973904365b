"""Hypothesis strategies shared by the test files.

Corpora are kept small (a handful of documents over a handful of terms) so
that ties, repeated tokens, empty documents and terms shared by every
document come up often, and so the dense reference stays fast.
"""

import math

from hypothesis import strategies as st

__all__ = [
    "NAN",
    "INF",
    "VOCABULARY",
    "UNKNOWN_TOKENS",
    "DEGENERATE_FLOATS",
    "ODD_FLOATS",
    "vocabularies",
    "documents",
    "corpora",
    "query_batches",
    "corpus_and_queries",
    "field_corpora",
    "field_corpus_and_queries",
    "k_values",
    "b_values",
    "delta_values",
    "eps_values",
    "max_iter_values",
    "field_param_lists",
    "model_kwargs",
    "odd_floats",
    "tf_tables",
    "idf_tables",
    "df_tables",
    "odd_tables",
    "doc_texts",
    "doc_records",
]

NAN = math.nan
INF = math.inf

# Case variants, the empty token, whitespace, precomposed and decomposed
# accents and non-BMP text: tokens are compared byte for byte.
VOCABULARY = (
    "a",
    "A",
    "b",
    "B",
    "ab",
    "aB",
    "",
    " ",
    "a b",
    "\u00e9",  # é precomposed
    "e\u0301",  # é decomposed
    "\u00c9",
    "\u00df",
    "SS",
    "\u65e5\u672c",
    "\U0001f642",
)

# Never drawn into a corpus, so always unknown to a model.
UNKNOWN_TOKENS = ("zz", "unknown", "a ", " a", "\u00e9\u00e9")

DEGENERATE_FLOATS = (
    0.0,
    -0.0,
    1.0,
    2.0,
    -1.0,
    -0.5,
    NAN,
    INF,
    -INF,
    5e-324,
    1e-300,
    1e300,
)

ODD_FLOATS = (
    NAN,
    INF,
    -INF,
    -0.0,
    0.0,
    1.0,
    -1.0,
    0.5,
    -2.5,
    5e-324,
    1e-300,
    1e308,
    -1e308,
)


# -- corpora and queries ------------------------------------------------------


def vocabularies(min_size=1, max_size=6):
    """A small list of distinct tokens."""
    token = st.one_of(st.sampled_from(VOCABULARY), st.text(max_size=3))
    return st.lists(token, min_size=min_size, max_size=max_size, unique=True).filter(
        lambda v: not set(v) & set(UNKNOWN_TOKENS)
    )


def documents(vocab, max_len=6):
    """One document over vocab: may be empty, tokens repeat."""
    return st.lists(st.sampled_from(list(vocab)), max_size=max_len)


@st.composite
def corpora(draw, vocab=None, min_docs=0, max_docs=8, max_len=6):
    """list[list[str]] of min_docs..max_docs documents."""
    if vocab is None:
        vocab = draw(vocabularies())
    return draw(st.lists(documents(vocab, max_len), min_size=min_docs, max_size=max_docs))


def query_batches(vocab, min_queries=0, max_queries=4, max_len=5):
    """Queries over vocab plus unknown tokens; empty queries and repeats."""
    token = st.sampled_from(list(vocab) + list(UNKNOWN_TOKENS))
    return st.lists(st.lists(token, max_size=max_len), min_size=min_queries, max_size=max_queries)


@st.composite
def corpus_and_queries(draw, min_docs=0, max_docs=8, max_len=6, max_queries=4):
    """(corpus, queries) over one drawn vocabulary."""
    vocab = draw(vocabularies())
    corpus = draw(corpora(vocab, min_docs, max_docs, max_len))
    return corpus, draw(query_batches(vocab, max_queries=max_queries))


@st.composite
def field_corpora(draw, vocab=None, min_fields=1, max_fields=4, min_docs=0, max_docs=6, max_len=4):
    """list[list[list[str]]] for BM25F, indexed [field][document][token].

    Every field holds the same number of documents; some fields are drawn
    with every document empty.
    """
    if vocab is None:
        vocab = draw(vocabularies())
    field_count = draw(st.integers(min_fields, max_fields))
    doc_count = draw(st.integers(min_docs, max_docs))
    corpus = []
    for _ in range(field_count):
        if draw(st.integers(0, 4)) == 0:
            corpus.append([[] for _ in range(doc_count)])
        else:
            field = documents(vocab, max_len)
            corpus.append(draw(st.lists(field, min_size=doc_count, max_size=doc_count)))
    return corpus


@st.composite
def field_corpus_and_queries(draw, min_fields=1, max_fields=4, min_docs=0, max_docs=6, max_queries=4):
    """(field corpus, queries) over one drawn vocabulary."""
    vocab = draw(vocabularies())
    corpus = draw(field_corpora(vocab, min_fields, max_fields, min_docs, max_docs))
    return corpus, draw(query_batches(vocab, max_queries=max_queries))


# -- parameters -------------------------------------------------------------------


def _either(ordinary, degenerate):
    if degenerate:
        return st.one_of(ordinary, st.sampled_from(DEGENERATE_FLOATS))
    return ordinary


def k_values(degenerate=False):
    """k in [0.1, 3]; degenerate adds 0, -0.0, negatives, NaN, ±inf, extremes."""
    return _either(st.floats(0.1, 3.0), degenerate)


def b_values(degenerate=False):
    """b in [0, 1]; degenerate adds b > 1, negatives, NaN, ±inf, -0.0."""
    return _either(st.one_of(st.floats(0.0, 1.0), st.sampled_from((0.0, 1.0))), degenerate)


def delta_values(degenerate=False):
    """delta in [0, 2]; degenerate adds negatives, NaN, ±inf, -0.0."""
    return _either(st.floats(0.0, 2.0), degenerate)


def eps_values(degenerate=False):
    """BM25T tolerance; degenerate adds 0, negatives (run to max_iter), NaN, inf."""
    return _either(st.one_of(st.floats(1e-4, 0.5), st.just(0.05)), degenerate)


def max_iter_values():
    return st.one_of(st.sampled_from((0, 1, 2, 100)), st.integers(0, 60))


def field_param_lists(value, max_size=5):
    """A BM25F b or w list of any length (set_model pads or trims it)."""
    return st.lists(value, max_size=max_size)


def model_kwargs(name, degenerate=False):
    """Keyword arguments of set_model (besides corpus) for the class name.

    For the single-field classes these are also the keywords of set_tf.
    """
    k = k_values(degenerate)
    b = b_values(degenerate)
    if name == "TFIDF":
        return st.just({})
    if name in ("Base", "BM25"):
        return st.fixed_dictionaries({"k": k, "b": b})
    if name in ("BM11", "BM15"):
        return st.fixed_dictionaries({"k": k})
    if name in ("BM25L", "BM25Plus"):
        return st.fixed_dictionaries({"k": k, "b": b, "delta": delta_values(degenerate)})
    if name == "BM25T":
        return st.fixed_dictionaries(
            {"k": k, "b": b, "eps": eps_values(degenerate), "max_iter": max_iter_values()}
        )
    if name == "BM25F":
        w = st.floats(0.0, 5.0)
        if degenerate:
            w = st.one_of(w, st.sampled_from(DEGENERATE_FLOATS))
        return st.fixed_dictionaries(
            {"k": k, "b": field_param_lists(b), "w": field_param_lists(w)}
        )
    raise ValueError("unknown class %r" % (name,))


# -- odd tables for assignment ----------------------------------------------------


def odd_floats():
    """NaN, ±inf, ±0.0, negatives, subnormals, huge values, any float."""
    return st.one_of(st.sampled_from(ODD_FLOATS), st.floats())


def _terms(vocab):
    return st.sampled_from(list(vocab) + list(UNKNOWN_TOKENS[:2]))


def tf_tables(vocab, doc_n, extra=0):
    """dict term -> list of doc_n .. doc_n + extra odd floats."""
    column = st.lists(odd_floats(), min_size=doc_n, max_size=doc_n + extra)
    return st.dictionaries(_terms(vocab), column, max_size=len(vocab) + 2)


def idf_tables(vocab):
    """dict term -> odd float; some terms of vocab are left without an entry."""
    return st.dictionaries(_terms(vocab), odd_floats(), max_size=len(vocab) + 2)


def df_tables(vocab):
    """dict term -> odd float, for set_idf over assigned statistics."""
    return st.dictionaries(_terms(vocab), odd_floats(), max_size=len(vocab) + 2)


@st.composite
def odd_tables(draw, max_docs=6, extra=0, max_queries=4):
    """(doc_n, tf, idf, queries) to assign to a model and query it."""
    vocab = draw(vocabularies())
    doc_n = draw(st.integers(0, max_docs))
    tf = draw(tf_tables(vocab, doc_n, extra))
    idf = draw(idf_tables(vocab))
    return doc_n, tf, idf, draw(query_batches(vocab, max_queries=max_queries))


def doc_texts(doc_n, extra=0):
    """list[str] for get_topk_docs: distinct texts, doc_n .. doc_n + extra of them."""
    return st.lists(st.text(max_size=4), min_size=doc_n, max_size=doc_n + extra, unique=True)


@st.composite
def doc_records(draw, doc_n, extra=0):
    """list[dict[str, str]] for BM25F.get_topk_docs, doc_n .. doc_n + extra records.

    Every record carries its index under "id", so records are distinct.
    """
    count = draw(st.integers(doc_n, doc_n + extra))
    fields = st.dictionaries(
        st.text(max_size=3).filter(lambda key: key != "id"), st.text(max_size=4), max_size=2
    )
    return [dict(draw(fields), id=str(i)) for i in range(count)]
