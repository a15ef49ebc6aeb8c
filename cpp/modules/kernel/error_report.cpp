// Kernel error reports: "in kernel <name>, line <n>, "<segment>":\n<message>",
// for the walk's refusals and the checkers' findings.
#include "attribute_names.h"
#include "method_records.h"
#include "raise_object.h"
#include "text_conversion.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/ir/kernel_report.h"
#include "core/kernel/source_text.h"

#include <optional>

namespace velmora::bind::kernel {
namespace {

// An integer position of a node; empty when the node has no such attribute,
// holds none or a non-integer, or one beyond 64 bits.
std::optional<std::int64_t> position(py::handle node, PyObject *name) {
  PyObject *v = PyObject_GetAttr(node.ptr(), name);
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  py::object held = py::reinterpret_steal<py::object>(v);
  if (v == Py_None) return std::nullopt;
  PyObject *i = PyNumber_Index(v);
  if (!i) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  long long r = PyLong_AsLongLongAndOverflow(i, &overflow);
  Py_DECREF(i);
  if (overflow != 0) return std::nullopt;
  if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<std::int64_t>(r);
}

py::object line_source(py::handle self, py::handle node) {
  py::object src = rt::attr(self, names().top_src);
  auto end_lineno = position(node, names().end_lineno);
  if (!end_lineno) return py::none();
  auto end_col = position(node, names().end_col_offset);
  if (!end_col) return py::none();
  auto lineno = position(node, names().lineno);
  if (!lineno) return py::none();
  auto col = position(node, names().col_offset);
  if (!col) return py::none();
  if (!PyUnicode_Check(src.ptr())) return py::none();
  auto seg = velmora::kernel::source_segment(utf8(src), {*lineno, *col, *end_lineno, *end_col});
  if (!seg) return py::none();
  PyObject *s = PyUnicode_DecodeUTF8(seg->data(), static_cast<Py_ssize_t>(seg->size()), "strict");
  if (!s) {  // a cut inside a character: the node was not parsed from this text
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(s);
}

py::object raise_error(py::handle self, py::handle error_type_arg, py::handle node, py::handle msg) {
  py::object error_type = py::reinterpret_borrow<py::object>(error_type_arg);
  py::object segment = rt::call_method(self, names()._get_line_source, node);
  py::object name = rt::attr(self, names().name);
  py::object lineno = rt::attr(node, names().lineno);
  std::string text = "in kernel ";
  text += utf8(as_text(name));
  text += ", line ";
  text += utf8(as_text(lineno));
  text += ", \"";
  text += utf8(as_text(segment));
  text += "\":\n";
  text += utf8(as_text(msg));
  py::object exc = error_type(from_utf8(text));
  raise_object(exc);
}

// The statement a finding on `error_ir` names: the innermost statement of the
// kernel body that begins on its kernel line (`rt::kernel_statement`, nested
// bodies included), else the definition. The instruction's `line` is read
// first, so an object without one is refused as before.
py::object node_line(py::handle self, py::handle error_ir) {
  rt::attr(error_ir, names().line);
  py::object statement = rt::kernel_statement(self.ptr(), error_ir.ptr());
  if (statement) return statement;
  py::object top = rt::attr(self, names().top_node);
  return rt::attr(top, names().body)[py::int_(0)];
}

py::object with_error(py::handle self, py::handle error) {
  if (!PyList_CheckExact(error.ptr())) rt::raise_arg_type("error", "list", error);
  py::tuple findings = rt::snapshot(error);
  for (py::handle finding : findings) {
    py::object code = finding[py::int_(5)];
    py::object error_cls = finding[py::int_(4)];
    py::object message = finding[py::int_(0)];
    // The statement on the instruction's line, nested ones included; an
    // instruction the front end made for a statement without giving it that
    // line (a trigger branch's polling header) at the line noted beside it.
    py::object item = finding[py::int_(2)];
    py::object statement = rt::call_method(self, names().node_line, item);
    std::string text = "[error ";
    text += utf8(as_text(code));
    text += "]-";
    text += utf8(as_text(rt::attr(error_cls, names().__name__)));
    text += " ";
    text += utf8(as_text(message));
    PyObject *r = PyObject_CallMethodObjArgs(self.ptr(), names()._raise_error, error_cls.ptr(), statement.ptr(),
                                             from_utf8(text).ptr(), nullptr);
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
  }
  return py::none();
}

const rt::Signature kGetLineSourceSig{"_get_line_source", "$self, /, node",
                                      "The text of the kernel source that `node` spans, or None."};
const rt::Signature kRaiseErrorSig{"_raise_error", "$self, /, error_type, node, msg",
                                   "Raise `error_type` with the kernel's report of `msg` at `node`."};
const rt::Signature kWithErrorSig{"with_error", "$self, /, error",
                                  "Raise the report of the first checker finding in the list `error`; None when "
                                  "empty."};
const rt::Signature kNodeLineSig{"node_line", "$self, /, error_ir",
                                 "The kernel body's statement on the instruction's line (the innermost, nested "
                                 "ones included), else the definition."};

}  // namespace

PyMethodDef kGetLineSource = rt::method_def<line_source, kGetLineSourceSig>();
PyMethodDef kRaiseError = rt::method_def<raise_error, kRaiseErrorSig>();
PyMethodDef kWithError = rt::method_def<with_error, kWithErrorSig>();
PyMethodDef kNodeLine = rt::method_def<node_line, kNodeLineSig>();

}  // namespace velmora::bind::kernel
