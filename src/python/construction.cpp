#include "python/construction.h"

#include <memory>

namespace rankvale::python {

namespace py = pybind11;

namespace {

using Registered = std::shared_ptr<const std::vector<py::object>>;

// The registered class nearest to `type` in its method resolution order, or None.
py::object model_class(const Registered& registered, py::handle type) {
  const py::tuple mro = type.attr("__mro__");
  for (py::handle klass : mro)
    for (const py::object& own : *registered)
      if (klass.is(own)) return own;
  return py::none();
}

py::object type_of(py::handle self) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
}

}  // namespace

void construct_in_new(py::module_& module, const std::vector<const char*>& classes) {
  auto list = std::make_shared<std::vector<py::object>>();
  for (const char* name : classes) list->push_back(module.attr(name));
  const Registered registered = list;
  // The binding layer's own __new__, which makes the instance without its model.
  const py::object allocate = registered->front().attr("__new__");
  const py::cpp_function make(
      [registered, allocate](py::handle type, py::args args, py::kwargs kwargs) {
        py::object self = allocate(type);
        // Called for a registered class itself, the arguments go to its constructor (which
        // refuses any); a class derived from one takes them in an __init__ of its own.
        const py::object own = model_class(registered, type);
        if (type.is(own)) {
          own.attr("__init__")(self, *args, **kwargs);
        } else if (!own.is_none()) {
          own.attr("__init__")(self);
        }
        return self;
      });
  for (const py::object& cls : *registered) cls.attr("__new__") = py::staticmethod(make);

  // __class__ may name only a class of the same model: methods read an instance's model as
  // the one its class was registered with.
  const py::object assign_class =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))
          .attr("__dict__")["__class__"];
  const py::cpp_function get([](py::handle self) { return type_of(self); });
  const py::cpp_function set([registered, assign_class](py::handle self, py::handle cls) {
    if (!PyType_Check(cls.ptr()) ||
        !model_class(registered, cls).is(model_class(registered, type_of(self)))) {
      throw py::type_error("__class__ can only be set to a class of the same model");
    }
    assign_class.attr("__set__")(self, cls);
  });
  const py::object property = py::module_::import("builtins").attr("property")(get, set);
  auto* base = reinterpret_cast<PyTypeObject*>(registered->front().ptr());
  if (PyDict_SetItemString(base->tp_dict, "__class__", property.ptr()) != 0)
    throw py::error_already_set();
  PyType_Modified(base);
}

}  // namespace rankvale::python
