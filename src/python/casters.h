// Argument conversion: custom pybind11 casters that walk the caller's lists directly into
// the native inputs. A caster that cannot convert returns false, so the binding layer
// raises its TypeError naming the signature and the operation never runs.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "core/term_input.h"
#include "core/token_batch.h"

namespace rankvale::python {

namespace py = pybind11;

// A list argument: any sequence but str and bytes.
inline bool is_list_like(PyObject* o) {
  return PySequence_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o);
}

// The bytes of a str (its UTF-8 form) or of a bytes object.
inline bool token_bytes(PyObject* o, const char*& data, Py_ssize_t& size) {
  if (PyUnicode_Check(o)) {
    data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data == nullptr) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  if (PyBytes_Check(o)) {
    data = PyBytes_AS_STRING(o);
    size = PyBytes_GET_SIZE(o);
    return true;
  }
  return false;
}

// A float as the binding layer reads one: floats, ints and objects with __float__/__index__.
inline bool to_double(PyObject* o, double& out) {
  if (PyFloat_Check(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (PyUnicode_Check(o) || PyBytes_Check(o)) return false;
  // __float__ may drop the caller's last reference (by clearing the list that held it)
  // while the host still reads the object.
  const py::object hold = py::reinterpret_borrow<py::object>(o);
  out = PyFloat_AsDouble(o);
  if (out == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// A non-negative int that fits 64 bits; floats are refused.
inline bool to_u64(PyObject* o, uint64_t& out) {
  if (PyFloat_Check(o)) return false;
  py::object index;
  if (!PyLong_Check(o)) {
    const py::object hold = py::reinterpret_borrow<py::object>(o);  // as in to_double
    index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    o = index.ptr();
  }
  out = PyLong_AsUnsignedLongLong(o);
  if (out == static_cast<uint64_t>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// A fast sequence view (list or tuple) of a list-like argument.
class FastSequence {
 public:
  // A snapshot (a tuple) is taken when code may run between loading and use.
  bool load(PyObject* o, bool snapshot = false) {
    if (!is_list_like(o)) return false;
    seq_ = py::reinterpret_steal<py::object>(snapshot ? PySequence_Tuple(o)
                                                      : PySequence_Fast(o, ""));
    if (!seq_) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  Py_ssize_t size() const { return PySequence_Fast_GET_SIZE(seq_.ptr()); }
  PyObject* operator[](Py_ssize_t i) const { return PySequence_Fast_ITEMS(seq_.ptr())[i]; }
  const py::object& object() const { return seq_; }

 private:
  py::object seq_;
};

// Texts handed along with queries: checked to be str or bytes, copied only when selected.
struct TextList {
  FastSequence items;
  size_t size() const { return static_cast<size_t>(items.size()); }
};

// Field records (dicts of str to str) handed along with queries.
struct RecordList {
  FastSequence items;
  size_t size() const { return static_cast<size_t>(items.size()); }
};

bool load_token_batch(PyObject* src, TokenBatch& out);
bool load_text_list(PyObject* src, TextList& out);
bool load_record_list(PyObject* src, RecordList& out);
bool load_term_values(PyObject* src, TermValues& out);
bool load_term_columns(PyObject* src, TermColumns& out);
bool load_doc_term_counts(PyObject* src, DocTermCounts& out);
bool load_doubles(PyObject* src, std::vector<double>& out);

}  // namespace rankvale::python

namespace pybind11::detail {

#define RANKVALE_INPUT_CASTER(Type, Name, Loader)                   \
  template <>                                                       \
  struct type_caster<Type> {                                        \
    PYBIND11_TYPE_CASTER(Type, const_name(Name));                   \
    bool load(handle src, bool) { return Loader(src.ptr(), value); } \
    static handle cast(const Type&, return_value_policy, handle);   \
  };

RANKVALE_INPUT_CASTER(rankvale::TokenBatch, "list[list[str]]", rankvale::python::load_token_batch)
RANKVALE_INPUT_CASTER(rankvale::python::TextList, "list[str]", rankvale::python::load_text_list)
RANKVALE_INPUT_CASTER(rankvale::python::RecordList, "list[dict[str, str]]",
                      rankvale::python::load_record_list)
RANKVALE_INPUT_CASTER(rankvale::TermValues, "dict[str, float]", rankvale::python::load_term_values)
RANKVALE_INPUT_CASTER(rankvale::TermColumns, "dict[str, list[float]]",
                      rankvale::python::load_term_columns)
RANKVALE_INPUT_CASTER(rankvale::DocTermCounts, "list[dict[str, int]]",
                      rankvale::python::load_doc_term_counts)

#undef RANKVALE_INPUT_CASTER

}  // namespace pybind11::detail
