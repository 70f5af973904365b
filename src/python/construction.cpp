#include "python/construction.h"

#include <memory>

namespace rankvale::python {

namespace py = pybind11;

namespace {

using Registered = std::shared_ptr<const std::vector<py::object>>;

// The registered classes whose models an instance of `type` holds: those in its method
// resolution order that are not bases of one found before it (one, unless the caller's
// class derives from several models).
py::list model_classes(const Registered& registered, py::handle type) {
  py::list found;
  const py::tuple mro = type.attr("__mro__");
  for (py::handle klass : mro) {
    bool is_model = false;
    for (const py::object& own : *registered) is_model = is_model || klass.is(own);
    bool is_base = false;
    for (py::handle model : found)
      is_base = is_base || PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(model.ptr()),
                                            reinterpret_cast<PyTypeObject*>(klass.ptr()));
    if (is_model && !is_base) found.append(klass);
  }
  return found;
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
        // refuses any); a class derived from models takes them in an __init__ of its own.
        for (py::handle model : model_classes(registered, type)) {
          if (type.is(model)) {
            model.attr("__init__")(self, *args, **kwargs);
          } else {
            model.attr("__init__")(self);
          }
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
        !model_classes(registered, cls).equal(model_classes(registered, type_of(self)))) {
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
