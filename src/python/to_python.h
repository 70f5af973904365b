// Results and attribute reads built with the CPython API: every call returns fresh objects.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>
#include <vector>

#include "core/doc_terms.h"
#include "core/score_column.h"
#include "core/term_table.h"
#include "core/vocabulary.h"

namespace rankvale::python {

namespace py = pybind11;

// Throws py::error_already_set when the host reported an error (a NULL result).
PyObject* check(PyObject* o);

py::object text(std::string_view bytes);  // UTF-8 decoded, strict

// One str object per term id, made on first use, for tables that repeat terms.
class TermStrings {
 public:
  explicit TermStrings(const Vocabulary& vocab) : vocab_(vocab), strings_(vocab.size()) {}
  PyObject* get(TermId id);  // borrowed

 private:
  const Vocabulary& vocab_;
  std::vector<py::object> strings_;
};

py::object float_list(const double* values, size_t n);
py::object float_list(const std::vector<double>& values);
py::object int_list(const std::vector<uint64_t>& values);
py::object column_list(const ScoreColumn& column);
py::object term_values(const Vocabulary& vocab, const TermTable<double>& table);
py::object term_columns(const Vocabulary& vocab, const TermTable<ScoreColumn>& table);
py::object doc_term_counts(const Vocabulary& vocab, const DocTerms& docs);

}  // namespace rankvale::python
