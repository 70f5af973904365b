/*
 * Loaders behind the pybind11 casters: each walks a Python argument and returns true after filling
 * its native output, or false so the binding layer refuses the call. The batch, term-value, column
 * and count loaders build into a local and move it into `out` only on full success, so a failed
 * load leaves `out` as it was. load_doubles instead clears `out` first. Text and record lists are
 * only type-checked and kept as tuple snapshots.
 */
#include "python/casters.h"

namespace rankvale::python {

namespace {

// A bad token returns early with the document only partly added; load_token_batch fills a local
// batch, so that partial state never reaches its caller.
bool add_tokens(PyObject* doc, TokenBatch& out) {
  FastSequence tokens;
  if (!tokens.load(doc)) return false;
  for (Py_ssize_t i = 0; i < tokens.size(); ++i) {
    const char* data;
    Py_ssize_t size;
    if (!token_bytes(tokens[i], data, size)) return false;
    out.add_token(data, static_cast<size_t>(size));
  }
  out.end_doc();
  return true;
}

bool is_text(PyObject* o) { return PyUnicode_Check(o) || PyBytes_Check(o); }

}  // namespace

// Each document adds one end_doc boundary, so [["a", "b"], []] gives two documents, the second
// empty.
bool load_token_batch(PyObject* src, TokenBatch& out) {
  FastSequence docs;
  if (!docs.load(src)) return false;
  TokenBatch batch;
  for (Py_ssize_t d = 0; d < docs.size(); ++d)
    if (!add_tokens(docs[d], batch)) return false;
  out = std::move(batch);
  return true;
}

bool load_text_list(PyObject* src, TextList& out) {
  // The snapshot keeps the checked elements fixed and referenced even if the caller's list changes
  // before they are copied.
  if (!out.items.load(src, true)) return false;
  for (Py_ssize_t i = 0; i < out.items.size(); ++i)
    if (!is_text(out.items[i])) return false;
  return true;
}

bool load_record_list(PyObject* src, RecordList& out) {
  if (!out.items.load(src, true)) return false;
  for (Py_ssize_t i = 0; i < out.items.size(); ++i) {
    PyObject* record = out.items[i];
    // Only types are checked here: every key and every value must be str or bytes.
    if (!PyDict_Check(record)) return false;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(record, &pos, &key, &value))
      if (!is_text(key) || !is_text(value)) return false;
  }
  return true;
}

bool load_term_values(PyObject* src, TermValues& out) {
  if (!PyDict_Check(src)) return false;
  TermValues values;
  values.reserve(static_cast<size_t>(PyDict_Size(src)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(src, &pos, &key, &value)) {
    const char* data;
    Py_ssize_t size;
    if (!token_bytes(key, data, size)) return false;
    // Copied first: a value's __float__ may run code that drops the key.
    std::string term(data, static_cast<size_t>(size));
    double v;
    if (!to_double(value, v)) return false;
    values.emplace_back(std::move(term), v);
  }
  out = std::move(values);
  return true;
}

bool load_doubles(PyObject* src, std::vector<double>& out) {
  FastSequence items;
  if (!items.load(src)) return false;
  // On failure `out` is left partly filled; load_term_columns reuses one buffer this way across
  // terms.
  out.clear();
  out.reserve(static_cast<size_t>(items.size()));
  // The size is read again on every step: a value's __float__ may change the list.
  for (Py_ssize_t i = 0; i < items.size(); ++i) {
    double v;
    if (!to_double(items[i], v)) return false;
    out.push_back(v);
  }
  return true;
}

bool load_term_columns(PyObject* src, TermColumns& out) {
  if (!PyDict_Check(src)) return false;
  TermColumns columns;
  columns.reserve(static_cast<size_t>(PyDict_Size(src)));
  // One buffer serves every term; each column is built from it before the next term's load refills
  // it.
  std::vector<double> dense;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(src, &pos, &key, &value)) {
    const char* data;
    Py_ssize_t size;
    if (!token_bytes(key, data, size)) return false;
    std::string term(data, static_cast<size_t>(size));
    if (!load_doubles(value, dense)) return false;
    columns.emplace_back(std::move(term), ScoreColumn::from_dense(dense.data(), dense.size()));
  }
  out = std::move(columns);
  return true;
}

bool load_doc_term_counts(PyObject* src, DocTermCounts& out) {
  FastSequence docs;
  if (!docs.load(src)) return false;
  DocTermCounts counts;
  for (Py_ssize_t d = 0; d < docs.size(); ++d) {
    // Held: a count's __index__ may drop the document from the list while it is walked.
    const py::object held = py::reinterpret_borrow<py::object>(docs[d]);
    PyObject* doc = held.ptr();
    if (!PyDict_Check(doc)) return false;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(doc, &pos, &key, &value)) {
      const char* data;
      Py_ssize_t size;
      uint64_t count;
      if (!token_bytes(key, data, size)) return false;
      // The token is added before its count is read; counts.counts stays parallel to the added
      // tokens, one count per dict entry.
      counts.terms.add_token(data, static_cast<size_t>(size));
      if (!to_u64(value, count)) return false;
      counts.counts.push_back(count);
    }
    // An empty dict still ends a document, so documents stay aligned with the input list.
    counts.terms.end_doc();
  }
  out = std::move(counts);
  return true;
}

}  // namespace rankvale::python
