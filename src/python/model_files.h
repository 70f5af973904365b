// Model files and corpus files: pickles of one dict, written and read through the host's
// `pickle` module and `builtins.open`. One engine serves every class; a class only lists its
// keys (Base::file_layout).
//
// Two choices go beyond a plain write-then-read: a save builds the whole dict before it
// opens the file, so a value that cannot be written leaves an existing file untouched, and
// the file is closed on every path; a load looks up and converts every key before it changes
// any field, so a failing load leaves the model as it was.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "model/base.h"
#include "python/casters.h"

namespace rankvale::python {

namespace py = pybind11;

// `filepath` holds the bytes the caller gave (a str as UTF-8); the host receives the str
// they decode to, and bytes that are not UTF-8 raise UnicodeDecodeError before any file is
// opened. A model whose layout is empty (a plain Base) touches no file.
void save_model(Base& model, const std::string& filepath);
void load_model(Base& model, const std::string& filepath);

void save_corpus(const std::string& filepath, const TextList& corpus);
py::list load_corpus(const std::string& filepath);

}  // namespace rankvale::python
