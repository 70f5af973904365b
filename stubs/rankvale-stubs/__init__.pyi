# Type stubs for the rankvale extension module.
#
# Token lists are typed as Sequence[str | bytes]: the module takes any list or
# tuple of str or bytes. A plain str is also a Sequence[str] to a type checker,
# yet the module refuses it where a token list is expected (TypeError), so
# pass ["word"], never "word".
#
# Subclasses register set_model/set_tf/set_idf/get_topk_docs with their own
# parameters; at run time these hide Base's methods of the same name (they are
# not overloads), hence the override ignores below.

from collections.abc import Sequence

_Token = str | bytes
_Tokens = Sequence[_Token]
_Corpus = Sequence[_Tokens]
_FieldCorpus = Sequence[_Corpus]
_Path = str | bytes

class Base:
    doc_n: int
    avgdl: float
    dl: list[int]
    df: dict[str, float]
    idf: dict[str, float]
    tf: dict[str, list[float]]
    freq: list[dict[str, int]]
    def __init__(self) -> None: ...
    def init(self, corpus: _Corpus) -> None:
        """Initialize the corpus"""
    def set_idf(self) -> None:
        """Calculate the IDF values"""
    def get_scores(self, queries: _Corpus) -> list[list[float]]:
        """Get scores for queries"""
    def get_topk(self, queries: _Corpus, n: int = 5) -> tuple[list[list[float]], list[list[int]]]:
        """Get top-k scores and indices"""
    def get_topk_docs(self, queries: _Corpus, docs: Sequence[_Token], n: int = 5) -> list[list[str]]:
        """Get top-k documents"""
    def save_corpus(self, filepath: _Path, corpus: Sequence[_Token]) -> None:
        """Save a corpus"""
    # Returns the list stored in the file as it is; a file written by
    # save_corpus holds str only.
    def load_corpus(self, filepath: _Path) -> list[str]:
        """Load a corpus"""
    def set_tf(self, k: float, b: float) -> None:
        """Set term frequency values"""
    def set_model(self, corpus: _Corpus, k: float, b: float) -> None:
        """Set a model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a model"""

class TFIDF(Base):
    def set_tf(self) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_idf(self) -> None:
        """Calculate the IDF values"""
    def set_model(self, corpus: _Corpus) -> None:  # type: ignore[override]
        """Set a TF-IDF model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a TF-IDF model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a TF-IDF model"""

class BM25(Base):
    k: float
    b: float
    def set_tf(self, k: float, b: float) -> None:
        """Set term frequency values"""
    def set_model(self, corpus: _Corpus, k: float = 1.5, b: float = 0.75) -> None:
        """Set a BM25 model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a BM25 model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a BM25 model"""

class BM11(Base):
    k: float
    def set_tf(self, k: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(self, corpus: _Corpus, k: float = 1.5) -> None:  # type: ignore[override]
        """Set a BM11 model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a BM11 model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a BM11 model"""

class BM15(Base):
    k: float
    def set_tf(self, k: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(self, corpus: _Corpus, k: float = 1.5) -> None:  # type: ignore[override]
        """Set a BM15 model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a BM15 model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a BM15 model"""

class BM25L(Base):
    k: float
    b: float
    delta: float
    def set_tf(self, k: float, b: float, delta: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(self, corpus: _Corpus, k: float = 1.5, b: float = 0.75, delta: float = 1.0) -> None:
        """Set a BM25L model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a BM25L model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a BM25L model"""

class BM25Plus(Base):
    k: float
    b: float
    delta: float
    def set_tf(self, k: float, b: float, delta: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(self, corpus: _Corpus, k: float = 1.5, b: float = 0.75, delta: float = 1.0) -> None:
        """Set a BM25Plus model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a BM25Plus model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a BM25Plus model"""

class BM25T(Base):
    k: float
    b: float
    eps: float
    max_iter: int
    optk_set: dict[str, float]
    def set_tf(self, k: float, b: float, eps: float, max_iter: int) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def compute_optimal_k(self, word: _Token, k: float, sum_log_c: float, eps: float, max_iter: int) -> float:
        """Compute the optimal k"""
    def set_model(
        self, corpus: _Corpus, k: float = 1.5, b: float = 0.75, eps: float = 0.05, max_iter: int = 100
    ) -> None:
        """Set a BM25T model"""
    def save_model(self, filepath: _Path) -> None:
        """Save a BM25T model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a BM25T model"""

class BM25F(Base):
    k: float
    b: list[float]
    w: list[float]
    field_avgdl: list[float]
    field_dl: list[list[int]]
    total_df: dict[str, float]
    field_freq: list[list[dict[str, int]]]
    # corpus is field-major: corpus[field][document][token]. b and w are
    # padded or cut to one value per field (padding 0.75 and 1.0).
    def set_model(  # type: ignore[override]
        self,
        corpus: _FieldCorpus,
        k: float = 1.5,
        b: Sequence[float] = [0.75, 0.75],
        w: Sequence[float] = [3.0, 1.0],
    ) -> None:
        """Set a BM25F model"""
    def set_tf(self, field_n: int, k: float, b: Sequence[float], w: Sequence[float]) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_idf(self) -> None:
        """Calculate the IDF values"""
    def get_topk_docs(  # type: ignore[override]
        self, queries: _Corpus, docs: Sequence[dict[str, str]], n: int = 5
    ) -> list[list[dict[str, str]]]:
        """Get top-k documents"""
    def save_model(self, filepath: _Path) -> None:
        """Save a BM25F model"""
    def load_model(self, filepath: _Path) -> None:
        """Load a BM25F model"""
