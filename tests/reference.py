"""Slow, literal, dense model of rankvale, used as the test oracle.

Every class mirrors the module class of the same name: same methods, keyword
names, defaults and attribute names. State is held as the dense tables the
module shows to Python (``tf`` maps a term to a list of ``doc_n`` floats,
``freq`` is a list of dicts, ``df`` maps a term to a float). Attributes are
plain Python attributes, so a test may assign the same odd table (NaN, inf,
-0.0, short lists) to a module object and to its reference twin.

Every formula is written out in the grouping and order the module must use,
on Python floats, which are the same IEEE doubles as C++ ``double``. Python
raises where C does not (x / 0.0, log of 0 or of a negative number); ``div``
and ``ln`` give what C gives instead.

Beyond the literal formulas this model applies the module's own choices:

* a build is a rebuild: ``set_model`` first empties everything a build
  produces, so it equals a build on a fresh object; ``init`` alone empties
  ``dl``, ``freq`` and ``df`` first; ``set_idf``/``set_tf`` alone replace only
  the entries they compute;
* ranking puts higher scores first, NaN after every number, and equal
  scores in ascending document index;
* inputs too short for ``doc_n`` raise IndexError before anything changes,
  and only then is ``n`` checked against ``doc_n``;
* BM25F refuses fields of unequal document counts, and a direct ``set_tf``
  whose ``field_n`` exceeds the per-field tables or whose ``b``/``w`` are too
  short, with ValueError before anything changes.
"""

import math

__all__ = [
    "N_EXCEEDS_MESSAGE",
    "div",
    "ln",
    "rank",
    "Base",
    "TFIDF",
    "BM25",
    "BM11",
    "BM15",
    "BM25L",
    "BM25Plus",
    "BM25T",
    "BM25F",
    "CLASSES",
]

N_EXCEEDS_MESSAGE = "Parameter 'n' exceeds the document length."

_U64 = 2**64


# -- C double arithmetic where Python would raise ----------------------------


def div(a, b):
    """a / b as a C double division: x/±0 is ±inf, 0/0 and inf/inf are NaN."""
    a = float(a)
    b = float(b)
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        negative = (math.copysign(1.0, a) < 0.0) != (math.copysign(1.0, b) < 0.0)
        return -math.inf if negative else math.inf
    return a / b


def ln(x):
    """Natural log as C's log: ln(0) = -inf, ln(<0) = NaN, ln(NaN) = NaN."""
    x = float(x)
    if math.isnan(x):
        return math.nan
    if x == 0.0:
        return -math.inf
    if x < 0.0:
        return math.nan
    if x == math.inf:
        return math.inf
    return math.log(x)


def _u64_to_float(n):
    """An unsigned 64-bit integer (wrapping) converted to double."""
    return float(n % _U64)


def rank(scores):
    """Document indices best first: higher score, NaN last, ties by index."""

    def key(i):
        s = scores[i]
        if math.isnan(s):
            return (1, 0.0, i)
        # +0.0 and -0.0 compare equal, so they tie and fall back to the index.
        return (0, -s, i)

    return sorted(range(len(scores)), key=key)


def _text(doc):
    # bytes are accepted as UTF-8 and come back as str
    return doc.decode("utf-8") if isinstance(doc, (bytes, bytearray)) else str(doc)


def _count(tokens):
    counts = {}
    for token in tokens:
        counts[token] = counts.get(token, 0) + 1
    return counts


# -- Base ---------------------------------------------------------------------


class Base:
    def __init__(self):
        self.doc_n = 0
        self.avgdl = 0.0
        self.dl = []
        self.df = {}
        self.idf = {}
        self.tf = {}
        self.freq = []

    # The module's virtual slots: Base's bound set_tf/set_model run the
    # object's own operation only for BM25, the one class that overrides them.
    def set_tf(self, k, b):
        self._slot_set_tf(float(k), float(b))

    def set_model(self, corpus, k, b):
        self._slot_set_model(corpus, float(k), float(b))

    def _slot_set_tf(self, k, b):
        pass

    def _slot_set_model(self, corpus, k, b):
        pass

    def _empty_build(self):
        """What a fresh object holds before a build."""
        self.doc_n = 0
        self.avgdl = 0.0
        self.dl = []
        self.df = {}
        self.idf = {}
        self.tf = {}
        self.freq = []

    def init(self, corpus):
        corpus = [list(doc) for doc in corpus]
        self.dl = []
        self.freq = []
        self.df = {}
        self.doc_n = len(corpus)
        total = 0
        for doc in corpus:
            total = (total + len(doc)) % _U64
            self.dl.append(len(doc))
            self.freq.append(_count(doc))
            for term in _count(doc):  # distinct terms, first-seen order
                self.df[term] = self.df.get(term, 0.0) + 1.0
        self.avgdl = div(_u64_to_float(total), float(self.doc_n))

    def set_idf(self):
        n_plus_1 = _u64_to_float(self.doc_n + 1)
        for term in list(self.df):
            self.idf[term] = ln(n_plus_1) - ln(float(self.df[term]) + 0.5)

    # -- queries --

    def _check_tf_lengths(self, queries):
        n = self.doc_n
        for query in queries:
            for token in query:
                if token in self.tf and len(self.tf[token]) < n:
                    raise IndexError(
                        "tf list of term %r holds %d entries, fewer than doc_n (%d)"
                        % (token, len(self.tf[token]), n)
                    )

    def get_scores(self, queries):
        queries = [list(q) for q in queries]
        self._check_tf_lengths(queries)
        n = self.doc_n
        result = []
        for query in queries:
            s = [0.0] * n
            for token in query:
                if token in self.tf:
                    column = self.tf[token]
                    weight = float(self.idf.get(token, 0.0))
                    for i in range(n):
                        s[i] = float(column[i]) * weight + s[i]
            result.append(s)
        return result

    def _check_n(self, n):
        if n > self.doc_n:
            raise IndexError(N_EXCEEDS_MESSAGE)

    def get_topk(self, queries, n=5):
        all_scores = self.get_scores(queries)
        self._check_n(n)
        top_scores = []
        top_indices = []
        for s in all_scores:
            order = rank(s)[:n]
            top_scores.append([s[i] for i in order])
            top_indices.append(order)
        return (top_scores, top_indices)

    def _topk_records(self, queries, docs, n, copy):
        all_scores = self.get_scores(queries)
        docs = list(docs)
        if len(docs) < self.doc_n:
            raise IndexError(
                "docs holds %d entries, fewer than doc_n (%d)" % (len(docs), self.doc_n)
            )
        self._check_n(n)
        return [[copy(docs[i]) for i in rank(s)[:n]] for s in all_scores]

    def get_topk_docs(self, queries, docs, n=5):
        return self._topk_records(queries, docs, n, _text)

    # -- helpers of the single-field score passes --

    def _check_stat_lengths(self):
        n = self.doc_n
        if len(self.dl) < n:
            raise IndexError("dl holds %d entries, fewer than doc_n (%d)" % (len(self.dl), n))
        if len(self.freq) < n:
            raise IndexError(
                "freq holds %d entries, fewer than doc_n (%d)" % (len(self.freq), n)
            )

    def _counts(self, term):
        """v[i] = f(term, i) as a double, for every document."""
        return [float(self.freq[i].get(term, 0)) for i in range(self.doc_n)]


# -- single-field models --------------------------------------------------------


class TFIDF(Base):
    def set_idf(self):
        n = float(self.doc_n)
        for term in list(self.df):
            self.idf[term] = ln(n) - ln(1.0 + float(self.df[term]))

    def set_tf(self):
        self._check_stat_lengths()
        for term in list(self.df):
            v = self._counts(term)
            for j in range(self.doc_n):
                v[j] = div(v[j], float(self.dl[j]))
            self.tf[term] = v

    def set_model(self, corpus):
        self._empty_build()
        self.init(corpus)
        self.set_idf()
        self.set_tf()


class BM25(Base):
    def __init__(self):
        super().__init__()
        self.k = 0.0
        self.b = 0.0

    def set_tf(self, k, b):
        k = float(k)
        b = float(b)
        self._check_stat_lengths()
        avgdl = float(self.avgdl)
        k_plus_1 = k + 1.0
        one_minus_b = 1.0 - b
        for term in list(self.df):
            v = self._counts(term)
            for i in range(self.doc_n):
                f = v[i]
                v[i] = div(
                    f * k_plus_1,
                    (div(float(self.dl[i]) * b, avgdl) + one_minus_b) * k + f,
                )
            self.tf[term] = v

    def set_model(self, corpus, k=1.5, b=0.75):
        k = float(k)
        b = float(b)
        self._empty_build()
        self.k = k
        self.b = b
        self.init(corpus)
        self.set_idf()
        self._slot_set_tf(k, b)

    def _slot_set_tf(self, k, b):
        BM25.set_tf(self, k, b)

    def _slot_set_model(self, corpus, k, b):
        BM25.set_model(self, corpus, k, b)


class BM11(Base):
    def __init__(self):
        super().__init__()
        self.k = 0.0

    def set_tf(self, k):
        k = float(k)
        self._check_stat_lengths()
        avgdl = float(self.avgdl)
        for term in list(self.df):
            v = self._counts(term)
            for j in range(self.doc_n):
                f = v[j]
                v[j] = div(f * (k + 1.0), div(float(self.dl[j]), avgdl) * k + f)
            self.tf[term] = v

    def set_model(self, corpus, k=1.5):
        k = float(k)
        self._empty_build()
        self.k = k
        self.init(corpus)
        self.set_idf()
        self.set_tf(k)


class BM15(Base):
    def __init__(self):
        super().__init__()
        self.k = 0.0

    def set_tf(self, k):
        k = float(k)
        self._check_stat_lengths()
        for term in list(self.df):
            v = self._counts(term)
            for j in range(self.doc_n):
                f = v[j]
                v[j] = div(f * (1.0 + k), f + k)
            self.tf[term] = v

    def set_model(self, corpus, k=1.5):
        k = float(k)
        self._empty_build()
        self.k = k
        self.init(corpus)
        self.set_idf()
        self.set_tf(k)


class _Shifted(Base):
    """BM25L and BM25Plus: k, b and a shift delta."""

    def __init__(self):
        super().__init__()
        self.k = 0.0
        self.b = 0.0
        self.delta = 0.0

    def _entry(self, f, length, k, delta):
        raise NotImplementedError

    def set_tf(self, k, b, delta):
        k = float(k)
        b = float(b)
        delta = float(delta)
        self._check_stat_lengths()
        avgdl = float(self.avgdl)
        for term in list(self.df):
            v = self._counts(term)
            for j in range(self.doc_n):
                length = div(float(self.dl[j]) * b, avgdl) + (1.0 - b)
                v[j] = self._entry(v[j], length, k, delta)
            self.tf[term] = v

    def set_model(self, corpus, k=1.5, b=0.75, delta=1.0):
        k = float(k)
        b = float(b)
        delta = float(delta)
        self._empty_build()
        self.k = k
        self.b = b
        self.delta = delta
        self.init(corpus)
        self.set_idf()
        self.set_tf(k, b, delta)


class BM25L(_Shifted):
    def _entry(self, f, length, k, delta):
        c = div(f, length)
        return div((c + delta) * (k + 1.0), (c + delta) + k)


class BM25Plus(_Shifted):
    def _entry(self, f, length, k, delta):
        return div(f * (k + 1.0), length * k + f) + delta


class BM25T(Base):
    def __init__(self):
        super().__init__()
        self.k = 0.0
        self.b = 0.0
        self.eps = 0.0
        self.max_iter = 0
        self.optk_set = {}

    def _empty_build(self):
        super()._empty_build()
        self.optk_set = {}

    def compute_optimal_k(self, word, k, sum_log_c, eps, max_iter):
        k = float(k)
        sum_log_c = float(sum_log_c)
        eps = float(eps)
        alpha = 1.0
        bound = k
        i = 0
        while i != max_iter:
            if k > 1.0:
                g = div(k, k - 1.0) * ln(k)
                g_prime = div((k - 1.0) - ln(k), (k - 1.0) * (k - 1.0))
            else:
                g = k
                g_prime = 0.0
            if eps > abs(g_prime):
                return k
            target = div(1.0 + sum_log_c, float(self.df.get(word, 0.0)))
            d = g - target
            denominator = (d + d) * g_prime
            if eps > denominator:
                return k
            step = div(d * d, denominator)
            candidate = k - step
            if eps > abs(candidate - k):
                return candidate
            if bound > abs(candidate - k):
                bound = abs(candidate - k)
                k = candidate
            else:
                alpha = alpha * 0.5
                k = k - alpha * step
            i = i + 1
        return k

    def set_tf(self, k, b, eps, max_iter):
        k = float(k)
        b = float(b)
        eps = float(eps)
        self._check_stat_lengths()
        avgdl = float(self.avgdl)
        for term in list(self.df):
            v = self._counts(term)
            sum_log_c = 0.0
            for j in range(self.doc_n):
                c = div(v[j], div(float(self.dl[j]), avgdl) * b + (1.0 - b))
                if c > 0.0:
                    sum_log_c = sum_log_c + ln(c)
            k_t = self.compute_optimal_k(term, k, sum_log_c, eps, max_iter)
            self.optk_set[term] = k_t
            for i in range(self.doc_n):
                v[i] = div(
                    v[i] * (1.0 + k_t),
                    (div(float(self.dl[i]) * b, avgdl) + (1.0 - b)) * k_t + v[i],
                )
            self.tf[term] = v

    def set_model(self, corpus, k=1.5, b=0.75, eps=0.05, max_iter=100):
        k = float(k)
        b = float(b)
        eps = float(eps)
        self._empty_build()
        self.k = k
        self.b = b
        self.eps = eps
        self.max_iter = max_iter
        self.init(corpus)
        self.set_idf()
        self.set_tf(k, b, eps, max_iter)


# -- multi-field model --------------------------------------------------------------


class BM25F(Base):
    def __init__(self):
        super().__init__()
        self.k = 0.0
        self.b = []
        self.w = []
        self.field_dl = []
        self.field_avgdl = []
        self.total_df = {}
        self.field_df = []
        self.field_freq = []

    def _empty_build(self):
        super()._empty_build()
        self.field_dl = []
        self.field_avgdl = []
        self.total_df = {}
        self.field_df = []
        self.field_freq = []

    def set_model(self, corpus, k=1.5, b=[0.75, 0.75], w=[3.0, 1.0]):
        corpus = [[list(doc) for doc in field] for field in corpus]
        counts = [len(field) for field in corpus]
        if len(set(counts)) > 1:
            raise ValueError("fields hold different numbers of documents: %r" % (counts,))
        k = float(k)
        field_count = len(corpus)
        b = [float(x) for x in b]
        while len(b) > field_count:
            b.pop()
        while len(b) < field_count:
            b.append(0.75)
        w = [float(x) for x in w]
        while len(w) > field_count:
            w.pop()
        while len(w) < field_count:
            w.append(1.0)

        self._empty_build()
        self.k = k
        self.b = list(b)
        self.w = list(w)
        for field in corpus:
            self.init(field)
            self.field_dl.append(list(self.dl))
            self.field_avgdl.append(self.avgdl)
            self.field_df.append(dict(self.df))
            self.field_freq.append([dict(m) for m in self.freq])
            self.dl = []
            self.freq = []
            self.df = {}
            self.avgdl = 0.0

        for j in range(self.doc_n):
            seen = {}
            for field in corpus:
                for term in field[j]:
                    seen[term] = None
            for term in seen:
                self.total_df[term] = self.total_df.get(term, 0.0) + 1.0

        self.set_tf(field_count, k, b, w)
        self.set_idf()

    def set_tf(self, field_n, k, b, w):
        k = float(k)
        b = [float(x) for x in b]
        w = [float(x) for x in w]
        n = self.doc_n
        held = min(
            len(self.field_dl), len(self.field_avgdl), len(self.field_df), len(self.field_freq)
        )
        if field_n > held:
            raise ValueError("field_n (%d) exceeds the %d fields held" % (field_n, held))
        if len(b) < field_n:
            raise ValueError("b holds %d values, fewer than field_n (%d)" % (len(b), field_n))
        if len(w) < field_n:
            raise ValueError("w holds %d values, fewer than field_n (%d)" % (len(w), field_n))
        for f in range(field_n):
            if len(self.field_dl[f]) < n:
                raise IndexError("field_dl[%d] is shorter than doc_n (%d)" % (f, n))
            if len(self.field_freq[f]) < n:
                raise IndexError("field_freq[%d] is shorter than doc_n (%d)" % (f, n))
        for term, column in self.tf.items():
            if len(column) < n:
                raise IndexError("tf list of term %r is shorter than doc_n (%d)" % (term, n))

        for f in range(field_n):
            b_f = b[f]
            w_f = w[f]
            avgdl_f = float(self.field_avgdl[f])
            for term in list(self.field_df[f]):
                x = [float(self.field_freq[f][j].get(term, 0)) for j in range(n)]
                for j in range(n):
                    x[j] = div(
                        x[j] * w_f,
                        div(float(self.field_dl[f][j]) * b_f, avgdl_f) + (1.0 - b_f),
                    )
                if term in self.tf:
                    old = self.tf[term]
                    self.tf[term] = [x[j] + float(old[j]) for j in range(n)] + list(old[n:])
                else:
                    self.tf[term] = x

        for term in list(self.tf):
            old = self.tf[term]
            new = list(old)
            for j in range(n):
                new[j] = div((1.0 + k) * float(old[j]), k + float(old[j]))
            self.tf[term] = new

    def set_idf(self):
        n_plus_1 = _u64_to_float(self.doc_n + 1)
        for term in list(self.total_df):
            self.idf[term] = ln(n_plus_1) - ln(float(self.total_df[term]) + 0.5)

    def get_topk_docs(self, queries, docs, n=5):
        return self._topk_records(queries, docs, n, dict)


CLASSES = {
    cls.__name__: cls
    for cls in (Base, TFIDF, BM25, BM11, BM15, BM25L, BM25Plus, BM25T, BM25F)
}
