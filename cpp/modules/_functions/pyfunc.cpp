#include "pyfunc.h"

#include <deque>
#include <string>

namespace velmora::bind::_functions {

namespace {

// What the C body of one function is handed with: its spec and how many
// values it reads (exactly `fixed`, or at least `fixed` with a star parameter).
struct Bound {
  const FnSpec *spec;
  Py_ssize_t fixed;
  bool star;
};

constexpr const char *kCapsule = "velmora.orvix._functions.body";

// The body is reachable from Python through the function's closure: its
// argument count is checked here, so a body never reads past what it got.
PyObject *trampoline(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
  auto *b = static_cast<const Bound *>(PyCapsule_GetPointer(self, kCapsule));
  if (!b) return nullptr;
  if (nargs < b->fixed || (!b->star && nargs != b->fixed)) {
    PyErr_Format(PyExc_TypeError, "_%s_body() takes %s%zd positional argument%s but %zd %s given", b->spec->name,
                 b->star ? "at least " : "", b->fixed, b->fixed == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
    return nullptr;
  }
  return b->spec->body(self, args, nargs);
}

// The values the body reads: the names of `forward`, a star name last.
Bound bind(const FnSpec &spec) {
  Bound b{&spec, 0, false};
  std::string forward(spec.forward);
  std::size_t at = 0;
  while (at < forward.size()) {
    std::size_t end = forward.find(',', at);
    if (end == std::string::npos) end = forward.size();
    std::string item = forward.substr(at, end - at);
    std::size_t first = item.find_first_not_of(' ');
    if (first != std::string::npos) {
      if (item[first] == '*')
        b.star = true;
      else
        ++b.fixed;
    }
    at = end + 1;
  }
  return b;
}

// PyMethodDef records and their bound specs must outlive their functions: kept for the process.
std::deque<PyMethodDef> &defs() {
  static auto *d = new std::deque<PyMethodDef>();
  return *d;
}
std::deque<std::string> &def_names() {
  static auto *d = new std::deque<std::string>();
  return *d;
}
std::deque<Bound> &bounds() {
  static auto *d = new std::deque<Bound>();
  return *d;
}

// The docstring with every line longer than kWidth broken at blanks, so
// help() shows it as a paragraph of short lines.
std::string wrapped_doc(const char *doc) {
  constexpr std::size_t kWidth = 100;
  std::string out, text(doc);
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (line.size() > kWidth) {
      std::size_t cut = line.rfind(' ', kWidth);
      if (cut == std::string::npos || cut == 0) break;
      out += line.substr(0, cut);
      out += '\n';
      line = line.substr(cut + 1);
    }
    out += line;
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace

py::object make_function(const FnSpec &spec) {
  State &s = st();
  def_names().push_back(std::string("_") + spec.name + "_body");
  defs().push_back(PyMethodDef{def_names().back().c_str(),
                               VELMORA_FN(&trampoline), METH_FASTCALL,
                               nullptr});
  bounds().push_back(bind(spec));
  py::object capsule = rt::steal(PyCapsule_New(&bounds().back(), kCapsule, nullptr));
  py::str modname = rt::attr(s.module, s.n.__name__);
  py::object body = rt::steal(PyCFunction_NewEx(&defs().back(), capsule.ptr(), modname.ptr()));

  std::string src = "def _make(_c):\n    def ";
  src += spec.name;
  src += "(";
  src += spec.params;
  src += ")";
  if (spec.returns) {
    src += " -> ";
    src += spec.returns;
  }
  src += ":\n        return _c(";
  src += spec.forward;
  src += ")\n    return ";
  src += spec.name;
  src += "\n";
  py::dict local;
  py::object r = rt::steal(PyRun_String(src.c_str(), Py_file_input, s.module_dict, local.ptr()));
  py::object fn = call(py::object(local["_make"]).ptr(), {body.ptr()});
  fn.attr("__qualname__") = py::str(spec.name);
  fn.attr("__doc__") = py::str(wrapped_doc(spec.doc));
  return fn;
}

}  // namespace velmora::bind::_functions
