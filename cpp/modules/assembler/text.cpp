// Text of the assembler bindings (text.h).
#include "modules/assembler/loaded_classes.h"

namespace velmora::bind::assembler {

using namespace asmb;

// Moves text between Python str objects and UTF-8 byte strings, and raises syntax errors built
// from that text. utf8_view first asks for the UTF-8 form that the str caches itself; if that
// fails, as it does for lone surrogates, it encodes into a bytes object which the caller's `keep`
// must hold for as long as the view is read. make_str decodes with the same surrogatepass handler,
// so such text survives a round trip.
std::string_view utf8_view(PyObject *s, py::object &keep) {
  Py_ssize_t n;
  const char *p = PyUnicode_AsUTF8AndSize(s, &n);
  if (p) return {p, static_cast<std::size_t>(n)};
  PyErr_Clear();
  PyObject *b = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
  if (!b) throw py::error_already_set();
  keep = py::reinterpret_steal<py::object>(b);
  return {PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b))};
}

// The bytes are copied while `keep` is still alive, so the result depends neither on it nor on
// `s`.
std::string utf8(PyObject *s) {
  py::object keep;
  return std::string(utf8_view(s, keep));
}

py::str make_str(std::string_view s) {
  PyObject *r = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(r);
}

void raise_syntax(PyObject *msg) {
  PyErr_SetObject(state().syntax_error, msg);
  throw py::error_already_set();
}

// The temporary str lives until the end of the full expression, long enough for the error
// indicator to take its own reference.
void raise_syntax(const std::string &msg) { raise_syntax(make_str(msg).ptr()); }

void raise_asm(const AsmError &e) {
  if (e.runtime) {
    PyErr_SetObject(PyExc_RuntimeError, make_str(e.msg).ptr());
    throw py::error_already_set();
  }
  raise_syntax(e.msg);
}

py::str object_prefix(py::handle self) {
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())));
  py::object params = rt::attr(self, names().abi_param);
  PyObject *joined = PyUnicode_Join(py::str(", ").ptr(), params.ptr());
  if (!joined) throw py::error_already_set();
  py::str ops = py::reinterpret_steal<py::str>(joined);
  return py::str("in line ") + py::str(rt::attr(self, names().line_num)) + py::str(": ") + py::str(cls.attr("mnemonic")) +
         py::str(" ") + ops;
}

}  // namespace velmora::bind::assembler
