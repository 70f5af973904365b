"""Typed tour of the rankvale API.

Checked by ``mypy --strict`` against the installed stubs, and also run as a
script, so every call here must be valid both for the type checker and for
the module itself.
"""

from __future__ import annotations

import os
import tempfile

import rankvale

CORPUS: list[list[str]] = [
    ["quick", "brown", "fox"],
    ["lazy", "dog", "sleeps"],
    ["quick", "dog", "runs", "quick"],
]
QUERIES: list[list[str]] = [["quick", "dog"], ["fox"]]


def query_all(model: rankvale.Base) -> None:
    scores: list[list[float]] = model.get_scores(QUERIES)
    assert len(scores) == len(QUERIES)
    top_scores, top_ids = model.get_topk(QUERIES, n=2)
    best: int = top_ids[0][0]
    first: float = top_scores[0][0]
    assert 0 <= best < model.doc_n and first >= top_scores[0][1]
    texts: list[list[str]] = model.get_topk_docs(
        queries=QUERIES, docs=[" ".join(d) for d in CORPUS], n=1
    )
    assert texts[0][0] == " ".join(CORPUS[best])


def single_field_models() -> list[rankvale.Base]:
    bm25 = rankvale.BM25()
    bm25.set_model(CORPUS)
    bm25.set_model(corpus=CORPUS, k=1.2, b=0.75)
    bm25.set_tf(k=1.2, b=0.5)
    bm25.k = 2  # an int is fine where a float is expected
    b: float = bm25.b

    tfidf = rankvale.TFIDF()
    tfidf.set_model(CORPUS)
    tfidf.set_idf()
    tfidf.set_tf()

    bm11 = rankvale.BM11()
    bm11.set_model(CORPUS, k=1.2)
    bm11.set_tf(1.2)
    bm15 = rankvale.BM15()
    bm15.set_model(CORPUS)
    bm15.set_tf(k=b)

    bm25l = rankvale.BM25L()
    bm25l.set_model(CORPUS, delta=0.5)
    bm25l.set_tf(1.5, 0.75, 0.5)
    bm25plus = rankvale.BM25Plus()
    bm25plus.set_model(CORPUS, 1.5, 0.75, 1.0)
    delta: float = bm25plus.delta

    bm25t = rankvale.BM25T()
    bm25t.set_model(CORPUS, eps=0.01, max_iter=50)
    optk: dict[str, float] = bm25t.optk_set
    k_quick: float = bm25t.compute_optimal_k("quick", k=1.5, sum_log_c=0.0, eps=0.05, max_iter=10)
    assert set(optk) == set(bm25t.df) and k_quick > 0.0 and delta == 1.0
    return [bm25, tfidf, bm11, bm15, bm25l, bm25plus, bm25t]


def hand_made_model() -> rankvale.Base:
    # Token lists may be tuples, tokens bytes; tf may be written directly.
    base = rankvale.Base()
    base.init([("quick", b"fox"), ("dog",)])
    base.set_idf()
    base.tf = {"quick": [1.0, 0.0], "fox": [1.0, 0.0], "dog": [0.0, 1.0]}
    return base


def inspect_state(model: rankvale.Base) -> None:
    n: int = model.doc_n
    avgdl: float = model.avgdl
    dl: list[int] = model.dl
    df: dict[str, float] = model.df
    idf: dict[str, float] = model.idf
    tf: dict[str, list[float]] = model.tf
    freq: list[dict[str, int]] = model.freq
    assert len(dl) == len(freq) == n and avgdl >= 0.0
    assert all(len(tf[t]) == n for t in df) and set(idf) >= set(df)


def multi_field_model() -> rankvale.BM25F:
    titles = [["fox"], ["dog"], ["dog", "runs"]]
    model = rankvale.BM25F()
    model.set_model([titles, CORPUS], k=1.2, b=[0.5, 0.75], w=(2.0, 1.0))
    weights: list[float] = model.w
    lengths: list[list[int]] = model.field_dl
    averages: list[float] = model.field_avgdl
    total_df: dict[str, float] = model.total_df
    field_freq: list[list[dict[str, int]]] = model.field_freq
    assert len(weights) == len(lengths) == len(averages) == len(field_freq) == 2
    assert total_df["dog"] == 2.0
    model.set_idf()

    records = [{"title": " ".join(t), "body": " ".join(d)} for t, d in zip(titles, CORPUS)]
    found: list[list[dict[str, str]]] = model.get_topk_docs(QUERIES, records, n=2)
    assert found[1][0]["title"] == "fox"
    return model


def files(models: list[rankvale.Base], bm25f: rankvale.BM25F) -> None:
    with tempfile.TemporaryDirectory() as tmp:
        for model in [*models, bm25f]:
            path = os.path.join(tmp, type(model).__name__ + ".pkl")
            model.save_model(path)
            copy = type(model)()
            copy.load_model(path)
            assert copy.get_scores(QUERIES) == model.get_scores(QUERIES)

        corpus_path = os.path.join(tmp, "corpus.pkl")
        models[0].save_corpus(corpus_path, ["first text", b"second text"])
        texts: list[str] = models[0].load_corpus(filepath=corpus_path)
        assert texts == ["first text", "second text"]


def main() -> None:
    models = single_field_models()
    for model in [*models, hand_made_model()]:
        inspect_state(model)
        query_all(model)
    bm25f = multi_field_model()
    top_scores, top_ids = bm25f.get_topk(QUERIES, 3)
    assert top_ids[1][0] == 0 and top_scores[1][0] > 0.0
    files(models, bm25f)
    print("ok")


if __name__ == "__main__":
    main()
