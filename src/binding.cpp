// The module: class registration only. Conversions live in python/, arithmetic in core/ and
// model/.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/term_input.h"
#include "model/base.h"
#include "python/casters.h"
#include "python/queries.h"
#include "python/to_python.h"

namespace py = pybind11;
using namespace rankvale;
using namespace rankvale::python;

PYBIND11_MODULE(rankvale, m) {
  py::class_<Base>(m, "Base")
      .def(py::init<>())
      .def("init", &Base::init, "Initialize the corpus", py::arg("corpus"))
      .def("set_idf", &Base::set_idf, "Calculate the IDF values")
      .def("get_scores", &get_scores, "Get scores for queries", py::arg("queries"))
      .def("get_topk", &get_topk, "Get top-k scores and indices", py::arg("queries"),
           py::arg("n") = 5)
      .def("get_topk_docs", &get_topk_docs, "Get top-k documents", py::arg("queries"),
           py::arg("docs"), py::arg("n") = 5)
      .def("set_tf", &Base::set_tf, "Set term frequency values", py::arg("k"), py::arg("b"))
      .def("set_model", &Base::set_model, "Set a model", py::arg("corpus"), py::arg("k"),
           py::arg("b"))
      .def_property(
          "doc_n", [](const Base& b) { return *b.doc_n; },
          [](Base& b, uint64_t n) { *b.doc_n = n; })
      .def_readwrite("avgdl", &Base::avgdl)
      .def_readwrite("dl", &Base::dl)
      .def_property(
          "df", [](const Base& b) { return term_values(b.vocab, b.df); },
          [](Base& b, const TermValues& v) { b.df = intern_values(b.vocab, v); })
      .def_property(
          "idf", [](const Base& b) { return term_values(b.vocab, b.idf); },
          [](Base& b, const TermValues& v) { b.idf = intern_values(b.vocab, v); })
      .def_property(
          "tf", [](const Base& b) { return term_columns(b.vocab, b.tf); },
          [](Base& b, TermColumns v) { b.tf = intern_columns(b.vocab, std::move(v)); })
      .def_property(
          "freq", [](const Base& b) { return doc_term_counts(b.vocab, b.freq); },
          [](Base& b, const DocTermCounts& v) { b.freq = intern_doc_terms(b.vocab, v); });
}
