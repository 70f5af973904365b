// The query operations as Python sees them: scoring in the core, results built here.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "model/base.h"
#include "python/casters.h"

namespace rankvale::python {

namespace py = pybind11;

using ScoreLists = py::typing::List<py::typing::List<float>>;
using IndexLists = py::typing::List<py::typing::List<int>>;
using TextLists = py::typing::List<py::typing::List<py::str>>;
using RecordLists = py::typing::List<py::typing::List<py::typing::Dict<py::str, py::str>>>;

// One row of scores per query in the batch.
ScoreLists get_scores(const Base& model, const TokenBatch& queries);
// Two parallel lists per query: the top n scores and, at the same positions, the indexes of their
// documents.
py::typing::Tuple<ScoreLists, IndexLists> get_topk(const Base& model, const TokenBatch& queries,
                                                   uint64_t n);
// For each query, the str documents at the top n indexes, copied from docs, which must match the
// model's document count.
TextLists get_topk_docs(const Base& model, const TokenBatch& queries, const TextList& docs,
                        uint64_t n);
// As get_topk_docs, but each result is a new dict copied from the record.
RecordLists get_topk_records(const Base& model, const TokenBatch& queries, const RecordList& docs,
                             uint64_t n);

}  // namespace rankvale::python
