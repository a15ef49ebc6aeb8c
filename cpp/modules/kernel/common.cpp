/*
 * Holds the module's shared state and wraps Python C API calls for the rest of the module: cached
 * names, namespace lookups, text conversion, raising, and installing constructors and properties.
 * A failed Python call leaves as a C++ exception carrying the Python error. The `global` lookups
 * read `namespace_` from the state, so it has to be set before they are called.
 */
#include "common.h"

#include <cstring>
#include <unordered_map>

namespace velmora::bind::kernel {

State &state() {
  static State *s = new State();
  return *s;
}

// Returns a borrowed reference that stays alive without the caller's help. The address is the key,
// so a buffer that held `body` and now holds `args` is found, compared and given a new entry; the
// earlier string is not released, so pointers already handed out stay valid.
PyObject *name_of(const char *literal) {
  static auto *names = new std::unordered_map<const char *, PyObject *>();
  auto it = names->find(literal);
  if (it != names->end()) {
    // The same address with the same text: a literal (a reused buffer with
    // other text is looked up again).
    const char *kept = PyUnicode_AsUTF8(it->second);
    if (kept && std::strcmp(kept, literal) == 0) return it->second;
    // PyUnicode_AsUTF8 may have failed and set an error, which must not linger while the name is
    // made again.
    PyErr_Clear();
  }
  PyObject *s = PyUnicode_InternFromString(literal);
  if (!s) throw py::error_already_set();
  (*names)[literal] = s;  // kept for the life of the process
  return s;
}

py::object global(PyObject *name) {
  PyObject *v = PyDict_GetItemWithError(state().namespace_.ptr(), name);  // borrowed
  if (!v) {
    // A null result means either a missing key or a failed lookup; only the first becomes a
    // NameError, and an error already set is passed on.
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

py::object global(const char *name) {
  PyObject *ns = state().namespace_.ptr();
  PyObject *v = PyDict_GetItemWithError(ns, name_of(name));  // borrowed
  if (!v) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

py::str as_text(py::handle value) {
  // A `__format__` that returns something other than str raises TypeError here, so the result can
  // be held as a str.
  PyObject *r = PyObject_Format(value.ptr(), nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(r);
}

std::string utf8(py::handle text) {
  Py_ssize_t n = 0;
  if (const char *c = PyUnicode_AsUTF8AndSize(text.ptr(), &n)) return std::string(c, static_cast<std::size_t>(n));
  // Lone surrogates raise UnicodeEncodeError and are encoded again below, U+D800 as the bytes ED
  // A0 80; other errors, such as the TypeError for a non-str, go to the caller.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  PyObject *b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
  if (!b) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return out;
}

py::str from_utf8(const std::string &bytes) {
  PyObject *s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

void raise_object(py::handle exc) {
  if (PyExceptionInstance_Check(exc.ptr())) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
  }
  if (PyExceptionClass_Check(exc.ptr())) {
    PyObject *inst = PyObject_CallNoArgs(exc.ptr());
    if (!inst) throw py::error_already_set();
    py::object held = py::reinterpret_steal<py::object>(inst);
    // A class may return anything from its `__new__`, so the result is checked before it is
    // raised.
    if (!PyExceptionInstance_Check(inst)) {
      PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %.200s",
                   exc.ptr(), Py_TYPE(inst)->tp_name);
      throw py::error_already_set();
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(inst)), inst);
    throw py::error_already_set();
  }
  rt::raise(PyExc_TypeError, "exceptions must derive from BaseException");
}

void add_init(py::handle cls, PyMethodDef *def, const char *params, const char *call) {
  // The descriptor takes the instance as its first argument, so the `call` text has to pass it.
  PyObject *d = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
  if (!d) throw py::error_already_set();
  py::object c = py::reinterpret_steal<py::object>(d);
  py::str clsname = cls.attr("__qualname__");
  // Text without the signature marker is used whole, and a null `ml_doc` is passed on as null.
  const char *doc = def->ml_doc ? std::strstr(def->ml_doc, "\n--\n\n") : nullptr;
  py::object fn = rt::python_def(c, "__init__", params, call, false, std::string(clsname) + ".__init__",
                                 cls.attr("__module__"), doc ? doc + 5 : def->ml_doc);
  if (PyObject_SetAttrString(cls.ptr(), "__init__", fn.ptr()) < 0) throw py::error_already_set();
}

void add_property(py::handle cls, const char *name, PyMethodDef *getter, PyMethodDef *setter, py::handle module) {
  py::object fget = rt::make_function(getter, module);
  py::object fset = setter ? rt::make_function(setter, module) : py::none();
  const char *doc = getter->ml_doc ? std::strstr(getter->ml_doc, "\n--\n\n") : nullptr;
  py::str pdoc(doc ? doc + 5 : (getter->ml_doc ? getter->ml_doc : ""));
  PyObject *prop = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), fget.ptr(),
                                                fset.ptr(), Py_None, pdoc.ptr(), nullptr);
  if (!prop) throw py::error_already_set();
  // Owns the new reference, so it is released even when setting the attribute fails.
  py::object held = py::reinterpret_steal<py::object>(prop);
  if (PyObject_SetAttrString(cls.ptr(), name, prop) < 0) throw py::error_already_set();
}

}  // namespace velmora::bind::kernel
