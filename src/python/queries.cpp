/*
 * Builds the Python results of each query operation. Each function resolves the batch of token
 * queries through the model, checks its other arguments, then fills lists of fixed size row by row
 * from the model's scores or its top-n selection. PyList_SET_ITEM takes over the reference it is
 * given, so every slot receives a new reference. Document results are copies: an exact str is
 * shared as is, a str subclass or bytes becomes a new str, and each record dict is rebuilt key by
 * key.
 */
#include "python/queries.h"

#include "python/to_python.h"

namespace rankvale::python {

namespace {

// Wraps a new reference, or throws the host's pending error when the call returned NULL; the
// wrapper then owns and releases the object.
template <class T>
T steal(PyObject* o) {
  return py::reinterpret_steal<T>(check(o));
}

// Rows of selected items, one per query; `item(doc)` returns a new reference.
template <class Item>
py::list ranked_rows(const Base& model, const ResolvedQueries& resolved, uint64_t n, Item&& item) {
  auto rows = steal<py::list>(PyList_New(static_cast<Py_ssize_t>(resolved.size())));
  TopN top;
  for (size_t q = 0; q < resolved.size(); ++q) {
    // One TopN serves every query; top_n fills it for query q before its docs are read.
    model.top_n(resolved, q, n, top);
    PyObject* row = check(PyList_New(static_cast<Py_ssize_t>(top.docs.size())));
    // The row goes into rows before it is filled, so if item throws, the partly filled row is
    // owned by rows and freed with it.
    PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(q), row);
    for (size_t i = 0; i < top.docs.size(); ++i)
      PyList_SET_ITEM(row, static_cast<Py_ssize_t>(i), item(top.docs[i]));
  }
  return rows;
}

// Returns a new reference to a str holding the same text, e.g. a bytes value b"ab" gives "ab".
PyObject* copy_text(PyObject* o) {
  if (PyUnicode_CheckExact(o)) {
    Py_INCREF(o);  // immutable: the object is its own copy
    return o;
  }
  // A str subclass becomes an exact str with the same text.
  if (PyUnicode_Check(o)) return check(PyUnicode_FromObject(o));
  // Bytes are decoded strictly, so bytes that are not UTF-8 raise UnicodeDecodeError.
  if (PyBytes_Check(o))
    return check(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o), "strict"));
  // Records are checked on entry; one changed since (by code run for another argument).
  throw py::type_error("a record holds a value that is not str");
}

// Builds a new dict in which every key and value passes through copy_text; PyDict_Next only
// borrows the entries it visits.
PyObject* copy_record(PyObject* record) {
  auto copy = steal<py::object>(PyDict_New());
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(record, &pos, &key, &value)) {
    auto k = steal<py::object>(copy_text(key));
    auto v = steal<py::object>(copy_text(value));
    // PyDict_SetItem adds its own references, so k and v still drop theirs at the end of each
    // turn.
    if (PyDict_SetItem(copy.ptr(), k.ptr(), v.ptr()) != 0) throw py::error_already_set();
  }
  // Ownership passes to the caller, as ranked_rows requires of item.
  return copy.release().ptr();
}

}  // namespace

ScoreLists get_scores(const Base& model, const TokenBatch& queries) {
  const ResolvedQueries resolved = model.resolve(queries);
  auto rows = steal<ScoreLists>(PyList_New(static_cast<Py_ssize_t>(resolved.size())));
  std::vector<double> scores;
  for (size_t q = 0; q < resolved.size(); ++q) {
    // scores is reused for each query; float_list turns it into a new list for row q.
    score_query(resolved, q, scores);
    PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(q), float_list(scores).release().ptr());
  }
  return rows;
}

py::typing::Tuple<ScoreLists, IndexLists> get_topk(const Base& model, const TokenBatch& queries,
                                                   uint64_t n) {
  const ResolvedQueries resolved = model.resolve(queries);
  // The rank check runs after resolve, so a bad query is reported before a bad n.
  model.require_rank(n);
  auto score_rows = steal<ScoreLists>(PyList_New(static_cast<Py_ssize_t>(resolved.size())));
  auto index_rows = steal<IndexLists>(PyList_New(static_cast<Py_ssize_t>(resolved.size())));
  TopN top;
  for (size_t q = 0; q < resolved.size(); ++q) {
    model.top_n(resolved, q, n, top);
    PyList_SET_ITEM(score_rows.ptr(), static_cast<Py_ssize_t>(q),
                    float_list(top.scores).release().ptr());
    PyList_SET_ITEM(index_rows.ptr(), static_cast<Py_ssize_t>(q),
                    int_list(top.docs).release().ptr());
  }
  // PyTuple_Pack adds its own references, so score_rows and index_rows still release theirs.
  return steal<py::typing::Tuple<ScoreLists, IndexLists>>(
      PyTuple_Pack(2, score_rows.ptr(), index_rows.ptr()));
}

TextLists get_topk_docs(const Base& model, const TokenBatch& queries, const TextList& docs,
                        uint64_t n) {
  const ResolvedQueries resolved = model.resolve(queries);
  // The document count is checked before any index from top_n is used to read docs.items.
  require_docs(docs.size(), *model.doc_n);
  model.require_rank(n);
  // The borrow adds a reference that the returned object owns; the temporary list from ranked_rows
  // drops its own.
  return py::reinterpret_borrow<TextLists>(
      ranked_rows(model, resolved, n, [&](uint64_t doc) {
        return copy_text(docs.items[static_cast<Py_ssize_t>(doc)]);
      }));
}

RecordLists get_topk_records(const Base& model, const TokenBatch& queries, const RecordList& docs,
                             uint64_t n) {
  const ResolvedQueries resolved = model.resolve(queries);
  require_docs(docs.size(), *model.doc_n);
  model.require_rank(n);
  return py::reinterpret_borrow<RecordLists>(
      ranked_rows(model, resolved, n, [&](uint64_t doc) {
        return copy_record(docs.items[static_cast<Py_ssize_t>(doc)]);
      }));
}

}  // namespace rankvale::python
