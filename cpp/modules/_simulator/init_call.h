// The arguments of a tp_init call (a tuple and a dict) bound by a
// Signature, as the runtime's binder binds a METH_FASTCALL call.
#pragma once

#include "binding.h"

namespace velmora::bind::simulator {

class InitCall {
 public:
  // Holds every argument of the call (positional ones, then the keyword
  // values) and the keyword names, for as long as the bound ones are read.
  InitCall(PyObject *args, PyObject *kwargs);
  rt::BoundArgs bind(const rt::Signature &sig) const;

 private:
  py::object values_;   // a tuple
  py::object kwnames_;  // a tuple, or null without keywords
  Py_ssize_t nargs_ = 0;
};

}  // namespace velmora::bind::simulator
