// Shared text pieces of the control instruction classes (jumps, branches,
// register, event, counter and frame-update instructions).
#pragma once

#include <string>
#include <string_view>

#include "ir_module.h"

namespace velmora::ir::control {

// str(v) appended: C++ for exact int, float, str, bool and None, the
// interpreter's str() for anything else.
inline void append_value(std::string &out, py::handle v) {
  PyObject *o = v.ptr();
  if (o == Py_None) {
    out.append("None");
  } else if (o == Py_True) {
    out.append("True");
  } else if (o == Py_False) {
    out.append("False");
  } else {
    append(out, v);
  }
}

// "<mnemonic><separator>" + str(field): the text of an instruction with one
// operand (mnemonic<Kind::X>() of the class's record).
inline py::object prefixed(const IRBase &self, std::string_view mnemonic, const char *separator, PyObject *field) {
  std::string out(mnemonic);
  out += separator;
  append_value(out, self.get(field));
  return to_str(out);
}

// The value `map` holds under `name`, or None: `map.get(name)`, straight
// from the dict for an exact dict.
py::object map_get(py::handle map, py::handle name);

// The hexadecimal digits of an integer operand as `hex(v)[2:]` gives them,
// zero-filled to `width`. A value that is no integer raises hex()'s
// TypeError; a negative one raises ValueError naming `what`.
void append_hex_operand(std::string &out, py::handle v, int width, const char *what);

// The Python class IRPlaceholder (jump.cpp), for the not-equal branch's test.
extern PyObject *placeholder_type;

void bind_jumps(py::module_ &m);
void bind_branches(py::module_ &m);
void bind_registers(py::module_ &m);
void bind_events(py::module_ &m);
void bind_counters(py::module_ &m);
void bind_frame_updates(py::module_ &m);

}  // namespace velmora::ir::control
