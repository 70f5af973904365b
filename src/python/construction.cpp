#include "python/construction.h"

#include <memory>

namespace rankvale::python {

namespace py = pybind11;

void construct_in_new(py::module_& module, const std::vector<const char*>& classes) {
  auto registered = std::make_shared<std::vector<py::object>>();
  for (const char* name : classes) registered->push_back(module.attr(name));
  // The binding layer's own __new__, which makes the instance without its model.
  const py::object allocate = registered->front().attr("__new__");
  const py::cpp_function make(
      [registered, allocate](py::handle type, py::args args, py::kwargs kwargs) {
        py::object self = allocate(type);
        // The model is that of the nearest registered class. Called for that class itself,
        // the arguments go to its constructor (which refuses any); a class derived from it
        // takes them in an __init__ of its own.
        const py::tuple mro = type.attr("__mro__");
        for (py::handle klass : mro) {
          for (const py::object& own : *registered) {
            if (!klass.is(own)) continue;
            if (type.is(own)) {
              own.attr("__init__")(self, *args, **kwargs);
            } else {
              own.attr("__init__")(self);
            }
            return self;
          }
        }
        return self;
      });
  for (const py::object& cls : *registered) cls.attr("__new__") = py::staticmethod(make);
}

}  // namespace rankvale::python
