// Every instance holds the model its class was registered with. The binding layer makes
// the model in __init__ and, for an instance that __new__ made alone (BM25.__new__(BM25)),
// hands methods storage where no model was ever constructed; and it reads an instance's
// model as the one of its class, whatever __class__ was later set to. So the classes'
// __new__ makes the model as well (the __init__ that follows finds it made and, as for a
// second __init__, leaves it alone), and __class__ may only name a class of the same model.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace rankvale::python {

// Gives every class named (all registered, each with a no-argument constructor, the first
// the base of the others) that __new__, and their instances that __class__.
void construct_in_new(pybind11::module_& module, const std::vector<const char*>& classes);

}  // namespace rankvale::python
