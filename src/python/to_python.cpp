/*
 * Converts core results into Python objects through the CPython API, building new lists, dicts,
 * floats and strs on each call. check turns a NULL result into the host's pending exception, so
 * any step can throw, and objects stay in owning wrappers until they are stored. Lists are sized
 * up front and filled through PyList_SET_ITEM, which takes over a reference. Float lists share one
 * float object across runs of equal values, and TermStrings decodes each term once when a table
 * repeats terms.
 */
#include "python/to_python.h"

namespace rankvale::python {

PyObject* check(PyObject* o) {
  if (o == nullptr) throw py::error_already_set();
  return o;
}

py::object text(std::string_view bytes) {
  return py::reinterpret_steal<py::object>(
      check(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict")));
}

PyObject* TermStrings::get(TermId id) {
  py::object& s = strings_[id];
  // Decoded on the first request for id; later calls return the same object, borrowed from
  // strings_, so it lives as long as this TermStrings.
  if (!s) s = text(vocab_.term(id));
  return s.ptr();
}

namespace {

// Builds a list of floats, reusing one object for runs of the same bits (fills, zeros).
class FloatListBuilder {
 public:
  explicit FloatListBuilder(size_t n)
      : list_(py::reinterpret_steal<py::object>(check(PyList_New(static_cast<Py_ssize_t>(n))))) {}
  void set(size_t i, double v) {
    // A new float is made only when v differs from the last under same_bits; e.g. 1.5, 1.5, 2.0
    // makes two objects, the first shared by two slots.
    if (!last_ || !same_bits(v, last_value_)) {
      last_ = py::reinterpret_steal<py::object>(check(PyFloat_FromDouble(v)));
      last_value_ = v;
    }
    // The list slot takes over one reference while last_ keeps its own for the next set.
    Py_INCREF(last_.ptr());
    PyList_SET_ITEM(list_.ptr(), static_cast<Py_ssize_t>(i), last_.ptr());
  }
  // Moves the list out; set must not be called after release.
  py::object release() { return std::move(list_); }

 private:
  py::object list_;
  py::object last_;
  double last_value_ = 0.0;
};

}  // namespace

py::object float_list(const double* values, size_t n) {
  FloatListBuilder list(n);
  for (size_t i = 0; i < n; ++i) list.set(i, values[i]);
  return list.release();
}

py::object float_list(const std::vector<double>& values) {
  return float_list(values.data(), values.size());
}

py::object int_list(const std::vector<uint64_t>& values) {
  auto list =
      py::reinterpret_steal<py::object>(check(PyList_New(static_cast<Py_ssize_t>(values.size()))));
  for (size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                    check(PyLong_FromUnsignedLongLong(values[i])));
  return list;
}

py::object column_list(const ScoreColumn& column) {
  // The builder only allocates the list; column_list then fills its slots directly.
  FloatListBuilder list(column.length);
  // The fill object is shared by every document that holds the fill.
  auto fill = py::reinterpret_steal<py::object>(check(PyFloat_FromDouble(column.fill)));
  auto list_ptr = list.release();
  PyObject* l = list_ptr.ptr();
  uint64_t next = 0;
  // Fills every slot from next up to end - 1 with the shared fill object and leaves next at end.
  auto fill_to = [&](uint64_t end) {
    for (; next < end; ++next) {
      Py_INCREF(fill.ptr());
      PyList_SET_ITEM(l, static_cast<Py_ssize_t>(next), fill.ptr());
    }
  };
  // With length 5 and exceptions doc 1 = 2.5 and doc 3 = 4.0, slots 0, 2 and 4 get fill; for every
  // slot to be set once, docs must arrive in increasing order and below length.
  column.for_each_exception(column.length, [&](uint32_t doc, double v) {
    fill_to(doc);
    PyList_SET_ITEM(l, static_cast<Py_ssize_t>(doc), check(PyFloat_FromDouble(v)));
    // Widened before adding 1, so a doc of 4294967295 does not wrap to 0.
    next = uint64_t{doc} + 1;
  });
  fill_to(column.length);
  return list_ptr;
}

py::object term_values(const Vocabulary& vocab, const TermTable<double>& table) {
  auto dict = py::reinterpret_steal<py::object>(check(PyDict_New()));
  table.for_each([&](TermId id, double v) {
    py::object key = text(vocab.term(id));
    auto value = py::reinterpret_steal<py::object>(check(PyFloat_FromDouble(v)));
    // PyDict_SetItem adds its own references; key and value release theirs at the end of the
    // callback.
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
  });
  return dict;
}

py::object term_columns(const Vocabulary& vocab, const TermTable<ScoreColumn>& table) {
  auto dict = py::reinterpret_steal<py::object>(check(PyDict_New()));
  table.for_each([&](TermId id, const ScoreColumn& column) {
    py::object key = text(vocab.term(id));
    py::object value = column_list(column);
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
  });
  return dict;
}

py::object doc_term_counts(const Vocabulary& vocab, const DocTerms& docs) {
  // Shared across documents, so a term found in many documents is decoded once and every dict uses
  // the same key object.
  TermStrings strings(vocab);
  auto list =
      py::reinterpret_steal<py::object>(check(PyList_New(static_cast<Py_ssize_t>(docs.docs()))));
  for (size_t d = 0; d < docs.docs(); ++d) {
    PyObject* dict = check(PyDict_New());
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(d), dict);
    // Positions begin(d) to end(d) - 1 hold the terms of document d, each with its count.
    for (uint64_t p = docs.begin(d); p < docs.end(d); ++p) {
      auto count = py::reinterpret_steal<py::object>(check(PyLong_FromUnsignedLongLong(docs.count(p))));
      if (PyDict_SetItem(dict, strings.get(docs.term(p)), count.ptr()) != 0)
        throw py::error_already_set();
    }
  }
  return list;
}

}  // namespace rankvale::python
