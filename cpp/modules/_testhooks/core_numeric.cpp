// Test hooks of the core numerics: lets the test suite compare the C++
// engines with the interpreter itself.
#include <pybind11/pybind11.h>

#include "core/numeric.h"
#include "core/tag.h"
#include "runtime/helpers.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

void bind_core_numeric(py::module_ &m) {
  m.def("round_half_even", [](double x) { return rt::round_to_pyint(x); });
  m.def("trunc", [](double x) { return rt::trunc_to_pyint(x); });
  m.def("float_str", [](double x) { return rt::float_to_pystr(x); });
  m.def("int_str", [](std::int64_t v) { return num::int_str(v); });
  m.def("floordiv_int", [](std::int64_t a, std::int64_t b) -> py::object {
    std::int64_t q;
    if (!num::floordiv(a, b, q)) return py::none();
    return py::int_(q);
  });
  m.def("floormod_int", [](std::int64_t a, std::int64_t b) -> py::object {
    std::int64_t q;
    if (!num::floormod(a, b, q)) return py::none();
    return py::int_(q);
  });
  m.def("floordiv_float", [](double a, double b) -> py::object {
    double q;
    if (!num::floordiv(a, b, q)) return py::none();
    return py::float_(q);
  });
  m.def("floormod_float", [](double a, double b) -> py::object {
    double q;
    if (!num::floormod(a, b, q)) return py::none();
    return py::float_(q);
  });
  m.def("next_tag", [] { return tag::next(); });
  m.def("frame_freq_word", [](double f) { return rt::round_to_pyint(num::frame_freq_word_raw(f)); });
  m.def("frame_phase_word", [](double p) { return rt::round_to_pyint(num::frame_phase_word_raw(p)); });
}

}  // namespace velmora::bind::testhooks
