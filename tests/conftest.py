"""Hypothesis profiles and the helpers shared by the module tests.

The 'dev' profile is the default; CI=true selects 'ci' (derandomized, so a
run is reproducible from the log alone). HYPOTHESIS_PROFILE overrides both,
e.g. HYPOTHESIS_PROFILE=thorough for a long search.
"""

import os

from hypothesis import HealthCheck, settings

import reference as ref
from bits import assert_same



def pytest_configure(config):
    # Hypothesis writes its failure patches with libcst, whose import warns; under
    # filterwarnings=error that warning would replace the failure report.
    config.addinivalue_line(
        "filterwarnings", "ignore:mypy_extensions.TypedDict is deprecated:DeprecationWarning"
    )


settings.register_profile(
    "dev",
    deadline=None,
    max_examples=30,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.register_profile(
    "ci",
    deadline=None,
    max_examples=30,
    derandomize=True,
    database=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow],
)
# For a long hunt: HYPOTHESIS_PROFILE=thorough
settings.register_profile(
    "thorough",
    deadline=None,
    max_examples=1500,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.load_profile(
    os.environ.get("HYPOTHESIS_PROFILE") or ("ci" if os.environ.get("CI") == "true" else "dev")
)

# Class names in registration order; BM25F is tested elsewhere.
SINGLE_FIELD = ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T"]
BASE_FIELDS = ("doc_n", "avgdl", "dl", "df", "idf", "tf", "freq")
PARAMETERS = {
    "Base": (),
    "TFIDF": (),
    "BM25": ("k", "b"),
    "BM11": ("k",),
    "BM15": ("k",),
    "BM25L": ("k", "b", "delta"),
    "BM25Plus": ("k", "b", "delta"),
    "BM25T": ("k", "b", "eps", "max_iter", "optk_set"),
}


def fields(model):
    """Every attribute of a single-field model (or Base), read from Python."""
    names = BASE_FIELDS + PARAMETERS[type(model).__name__]
    return {name: getattr(model, name) for name in names}


def key_orders(model):
    """The key order of every dict the model hands out."""
    orders = {"freq": [list(doc) for doc in model.freq]}
    for name in ("df", "idf", "tf", "optk_set"):
        if hasattr(model, name):
            orders[name] = list(getattr(model, name))
    return orders


def assert_queries_match(model, twin, queries, docs=None):
    """get_scores, get_topk for every n from 0 to N + 1 and get_topk_docs agree."""
    def outcome_of(call):
        try:
            return ("ok", call())
        except Exception as error:  # noqa: BLE001
            return ("raises", type(error), str(error) == ref.N_EXCEEDS_MESSAGE)

    n_docs = twin.doc_n
    if docs is None:
        docs = ["doc %d" % i for i in range(n_docs)]
    assert_same(outcome_of(lambda: model.get_scores(queries)),
                outcome_of(lambda: twin.get_scores(queries)), "get_scores")
    for n in range(n_docs + 2):
        assert_same(outcome_of(lambda: model.get_topk(queries, n)),
                    outcome_of(lambda: twin.get_topk(queries, n)), "get_topk n=%d" % n)
        assert_same(outcome_of(lambda: model.get_topk_docs(queries, docs, n)),
                    outcome_of(lambda: twin.get_topk_docs(queries, docs, n)),
                    "get_topk_docs n=%d" % n)


def pytest_sessionstart(session):
    # A run against one build (the sanitizer run) must not quietly test another module.
    build = os.environ.get("RANKVALE_EXPECT_BUILD")
    if not build:
        return
    import pytest
    import rankvale

    where = os.path.realpath(rankvale.__file__)
    root = os.path.realpath(build)
    if os.path.commonpath([where, root]) != root:
        raise pytest.UsageError(
            "RANKVALE_EXPECT_BUILD is %s but rankvale was imported from %s" % (root, where))
