// The corpus of BM25F, field-major: corpus[field][document][token]. Read like a corpus
// (any sequence but str and bytes at every level) and shown as "list[list[list[str]]]".
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "core/token_batch.h"
#include "python/casters.h"

namespace rankvale::python {

struct FieldCorpus {
  std::vector<TokenBatch> fields;
};

inline bool load_field_corpus(PyObject* src, FieldCorpus& out) {
  FastSequence fields;
  if (!fields.load(src)) return false;
  std::vector<TokenBatch> loaded;
  loaded.reserve(static_cast<size_t>(fields.size()));
  for (Py_ssize_t f = 0; f < fields.size(); ++f) {
    TokenBatch field;
    if (!load_token_batch(fields[f], field)) return false;
    loaded.push_back(std::move(field));
  }
  out.fields = std::move(loaded);
  return true;
}

}  // namespace rankvale::python

namespace pybind11::detail {

template <>
struct type_caster<rankvale::python::FieldCorpus> {
  PYBIND11_TYPE_CASTER(rankvale::python::FieldCorpus, const_name("list[list[list[str]]]"));
  bool load(handle src, bool) { return rankvale::python::load_field_corpus(src.ptr(), value); }
  static handle cast(const rankvale::python::FieldCorpus&, return_value_policy, handle);
};

}  // namespace pybind11::detail
