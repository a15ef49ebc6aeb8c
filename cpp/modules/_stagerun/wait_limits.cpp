// A wait a kernel gave that no sequencer can keep (a negative or NaN width)
// is refused at its kernel line before any pass reads it: the ordering rules
// would turn it into filler of negative length, which the checkers can only
// report as instructions that do not fit, far from the line that wrote it.
#include <cmath>
#include <string>

#include "core/numeric.h"
#include "runner.h"
#include "runtime/py/helpers.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/kernel_report.h"

namespace velmora::bind::_stagerun {

void refuse_impossible_waits(py::handle kernel, py::handle working) {
  static PyObject *const width_key = rt::key("width");
  py::object items = rt::snapshot(working);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
    if (rt::kind_of(item) != rt::Kind::IRWait) continue;
    py::object width = rt::attr(item, width_key);
    if (!PyFloat_Check(width.ptr()) && !(PyLong_Check(width.ptr()) && !PyBool_Check(width.ptr()))) continue;
    const double w = PyFloat_Check(width.ptr()) ? PyFloat_AS_DOUBLE(width.ptr()) : PyLong_AsDouble(width.ptr());
    if (w == -1.0 && PyErr_Occurred()) {  // an int beyond any float is no negative wait to refuse here
      PyErr_Clear();
      continue;
    }
    if (!(w < 0) && !std::isnan(w)) continue;
    const std::string shown = num::float_str(w);
    rt::refuse_at_kernel_line(kernel.ptr(), item, rt::shared().assembly_error,
                              "the wait " + shown + " s " + (std::isnan(w) ? "is not a number" : "is negative") +
                                  ": a wait takes 0 s or more");
  }
}

}  // namespace velmora::bind::_stagerun
