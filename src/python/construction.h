// pybind11 makes an object's model in __init__ and, for an instance that __new__ made alone
// (BM25.__new__(BM25)), hands methods storage where no model was ever constructed. So the
// classes' __new__ makes the model as well; the __init__ that follows finds it made and, as
// pybind11 does for a second __init__, leaves it alone.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace rankvale::python {

// Gives every class named (all registered, each with a no-argument constructor) that __new__.
void construct_in_new(pybind11::module_& module, const std::vector<const char*>& classes);

}  // namespace rankvale::python
