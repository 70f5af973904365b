"""The installed stub package (rankvale-stubs) describes the module as it is.

mypy --strict must accept a typed tour of the API and reject misuse, and the
stubs must name the same classes, methods, parameters, defaults, docstrings
and attribute types as the compiled module.
"""

import ast
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

import rankvale

HERE = Path(__file__).resolve().parent
USAGE = HERE / "typing" / "usage_ok.py"
EXAMPLE = HERE.parent / "examples" / "search.py"
REPO_STUB = HERE.parent / "stubs" / "rankvale-stubs" / "__init__.pyi"
CLASSES = ["Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]

needs_mypy = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None,
    reason="mypy is not installed (it comes with the test extra: pip install .[test])",
)

# Misuse that mypy must report, one snippet per file: (name, code, error code).
MISUSE = [
    ("n_as_str", 'm = rankvale.BM25()\nm.get_topk([["a"]], n="5")', "arg-type"),
    ("bm11_has_no_b", 'rankvale.BM11().set_model([["a"]], b=0.5)', "call-arg"),
    ("tfidf_set_tf_takes_nothing", "rankvale.TFIDF().set_tf(1.5, 0.75)", "call-arg"),
    ("bm25f_docs_are_dicts", 'docs = ["text"]\nrankvale.BM25F().get_topk_docs([["a"]], docs)',
     "arg-type"),
    ("doc_n_is_int", "name: str = rankvale.Base().doc_n", "assignment"),
    ("path_objects_refused", 'rankvale.BM25().save_model(pathlib.Path("m.pkl"))', "arg-type"),
]


def installed_stub() -> Path:
    stub = Path(rankvale.__file__).resolve().parent / "rankvale-stubs" / "__init__.pyi"
    if not stub.is_file():
        pytest.fail(f"no stub package next to {rankvale.__file__}; install with pip install .")
    if stub.read_bytes() != REPO_STUB.read_bytes():
        pytest.fail(f"{stub} differs from {REPO_STUB}; reinstall with pip install .")
    return stub


def run_mypy(cwd: Path, *files: Path) -> subprocess.CompletedProcess:
    # Away from the repository (no config, no stubs/ on the path) and without
    # MYPYPATH, mypy can only find the stubs the installation carries.
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(cwd / ".mypy_cache"),
         *map(str, files)],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=600,
    )


@pytest.fixture(scope="module")
def mypy_dir(tmp_path_factory):
    installed_stub()
    return tmp_path_factory.mktemp("mypy")


@needs_mypy
def test_typed_usage_and_example_pass_mypy_strict(mypy_dir):
    copies = [mypy_dir / USAGE.name, mypy_dir / EXAMPLE.name]
    for source, copy in zip([USAGE, EXAMPLE], copies):
        copy.write_text(source.read_text())
    proc = run_mypy(mypy_dir, *copies)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success: no issues found" in proc.stdout


@needs_mypy
def test_stubs_pass_mypy_strict(mypy_dir):
    # Also proves each "type: ignore[override]" is needed: --strict reports unused ones.
    check = mypy_dir / "stub_check"
    check.mkdir()
    (check / "rankvale.pyi").write_text(REPO_STUB.read_text())
    proc = run_mypy(mypy_dir, check / "rankvale.pyi")
    assert proc.returncode == 0, proc.stdout + proc.stderr


@pytest.fixture(scope="module")
def misuse_report(mypy_dir):
    """Checks every misuse snippet in one mypy run; returns its output and lines."""
    files, lines = [], {}
    for name, snippet, _ in MISUSE:
        path = mypy_dir / f"misuse_{name}.py"
        head = "import pathlib\n\nimport rankvale\n\n\ndef misuse() -> None:\n"
        body = "".join(f"    {line}\n" for line in snippet.splitlines())
        path.write_text(head + body)
        files.append(path)
        lines[name] = (path.name, head.count("\n") + len(snippet.splitlines()))
    proc = run_mypy(mypy_dir, *files)
    return proc.stdout + proc.stderr, lines


@needs_mypy
@pytest.mark.parametrize("name, code", [(name, code) for name, _, code in MISUSE])
def test_misuse_is_reported(misuse_report, name, code):
    output, lines = misuse_report
    file_name, line = lines[name]
    expected = f"{file_name}:{line}: error:"
    assert any(row.startswith(expected) and row.endswith(f"[{code}]")
               for row in output.splitlines()), output


def test_typed_usage_runs():
    proc = subprocess.run([sys.executable, str(USAGE)], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.strip() == "ok"


# --- stubs against the compiled module -------------------------------------

def stub_classes() -> dict[str, ast.ClassDef]:
    tree = ast.parse(REPO_STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def signature(fn: ast.FunctionDef) -> list[tuple[str, object]]:
    """(name, default or Ellipsis) of every parameter but self."""
    params = fn.args.args[1:]
    defaults = [...] * (len(params) - len(fn.args.defaults)) + [
        ast.literal_eval(d) for d in fn.args.defaults
    ]
    return [(p.arg, d) for p, d in zip(params, defaults)]


def runtime_method(cls: type, name: str) -> tuple[list[tuple[str, object]], str]:
    """Parameters and docstring of a bound method, read from pybind11's __doc__."""
    first, _, doc = getattr(cls, name).__doc__.partition("\n")
    fn = ast.parse(f"def {first}: ...").body[0]
    assert isinstance(fn, ast.FunctionDef)
    return signature(fn), doc.strip()


def conforms(value: object, annotation: ast.expr) -> bool:
    if isinstance(annotation, ast.Name):
        return type(value) is {"int": int, "float": float, "str": str}[annotation.id]
    assert isinstance(annotation, ast.Subscript) and isinstance(annotation.value, ast.Name)
    args = annotation.slice.elts if isinstance(annotation.slice, ast.Tuple) else [annotation.slice]
    if annotation.value.id == "list":
        return type(value) is list and all(conforms(v, args[0]) for v in value)
    assert annotation.value.id == "dict"
    return type(value) is dict and all(
        conforms(k, args[0]) and conforms(v, args[1]) for k, v in value.items()
    )


def built(name: str) -> rankvale.Base:
    corpus = [["quick", "fox", "quick"], ["lazy", "dog"]]
    model = getattr(rankvale, name)()
    if name == "BM25F":
        model.set_model([corpus, corpus[::-1]])
    elif name == "Base":
        model.init(corpus)
        model.set_idf()
    else:
        model.set_model(corpus)
    return model


def test_stub_names_the_module_classes():
    public = {name for name in vars(rankvale) if not name.startswith("_")}
    assert public == set(stub_classes())


@pytest.mark.parametrize("name", CLASSES)
def test_stub_matches_class(name):
    node = stub_classes()[name]
    cls = getattr(rankvale, name)
    assert [b.__name__ for b in cls.__bases__] == [b.id for b in node.bases] or (
        name == "Base" and not node.bases
    )

    methods = {f.name: f for f in node.body if isinstance(f, ast.FunctionDef)}
    attributes = {a.target.id: a.annotation for a in node.body if isinstance(a, ast.AnnAssign)}
    own = {k: v for k, v in vars(cls).items() if not k.startswith("_")}
    assert set(methods) - {"__init__"} == {k for k, v in own.items() if not isinstance(v, property)}
    assert set(attributes) == {k for k, v in own.items() if isinstance(v, property)}

    for method, fn in methods.items():
        if method == "__init__":
            continue
        params, doc = runtime_method(cls, method)
        assert signature(fn) == params, method
        assert ast.get_docstring(fn) == doc, method

    model = built(name)
    for attribute, annotation in attributes.items():
        assert conforms(getattr(model, attribute), annotation), attribute
