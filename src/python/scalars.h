// Scalar and list arguments under the names users read in signatures (`int`, `float`,
// `list[float]`), converted by the binding layer's standard rules.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

namespace rankvale::python {

// Each wrapper gets its own caster, so a signature shows the plain name while conversion is left
// to the caster of the native type.
struct Int {
  uint64_t value;
};
// Values from 0 to 4294967295; anything outside uint32_t is rejected by the native caster.
struct Int32 {
  uint32_t value;
};
struct Float {
  double value;
};
// Converted element by element by the vector caster from stl.h.
struct FloatList {
  std::vector<double> value;
};

}  // namespace rankvale::python

namespace pybind11::detail {

// load passes the convert flag on to the native caster, so the accepted values and range checks
// are those of Native; a value it rejects makes load return false, leaving pybind11 to try another
// overload or raise TypeError. cast hands the wrapped value straight back to the native caster.
#define RANKVALE_SCALAR_CASTER(Wrapper, Native, Name)                                  \
  template <>                                                                          \
  struct type_caster<Wrapper> {                                                        \
    PYBIND11_TYPE_CASTER(Wrapper, const_name(Name));                                   \
    bool load(handle src, bool convert) {                                              \
      make_caster<Native> inner;                                                       \
      if (!inner.load(src, convert)) return false;                                     \
      value.value = cast_op<Native&&>(std::move(inner));                               \
      return true;                                                                     \
    }                                                                                  \
    static handle cast(const Wrapper& v, return_value_policy policy, handle parent) {  \
      return make_caster<Native>::cast(v.value, policy, parent);                       \
    }                                                                                  \
  };

// Int and Int32 both read as int in signatures; 2**32 passes as Int but fails as Int32.
RANKVALE_SCALAR_CASTER(rankvale::python::Int, uint64_t, "int")
RANKVALE_SCALAR_CASTER(rankvale::python::Int32, uint32_t, "int")
RANKVALE_SCALAR_CASTER(rankvale::python::Float, double, "float")
RANKVALE_SCALAR_CASTER(rankvale::python::FloatList, std::vector<double>, "list[float]")

#undef RANKVALE_SCALAR_CASTER

}  // namespace pybind11::detail
