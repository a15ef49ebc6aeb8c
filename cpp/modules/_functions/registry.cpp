#include "registry.h"

#include <string>
#include <vector>

#include "runtime/py/arg_binder.h"

namespace velmora::bind::_functions {

namespace {

constexpr const char *kModule = "velmora.orvix._functions";

// ---- construction and forwarding --------------------------------------------

// The entry takes over its function's identity as functools.wraps gives a
// wrapper: module, qualified name and docstring (each when the function has
// it) and the function itself as __wrapped__, so help() and inspect describe
// the function. (__name__ is read through from the function.)
void take_identity(PyObject *self, PyObject *func) {
  const Names &n = st().n;
  for (PyObject *name : {n.__module__, n.__qualname__, n.__doc__}) {
    py::object value = rt::optional_attr(func, name);
    if (value) rt::set_attr(self, name, value);
  }
  rt::set_attr(self, n.__wrapped__, func);
}

void kf_init(py::handle self, py::handle func) {
  const Names &n = st().n;
  take_identity(self.ptr(), func.ptr());
  rt::set_attr(self, n._func, func);
  rt::set_attr(self, n.is_runtime, Py_False);
  rt::set_attr(self, n.is_symbol, Py_False);
  rt::set_attr(self, n.on_pre, Py_None);
  rt::set_attr(self, n.on_if, Py_None);
  rt::set_attr(self, n.on_for, Py_None);
  rt::set_attr(self, n.on_assign, Py_None);
}

PyObject *kf_call(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    py::object func = rt::attr(self, st().n._func);
    return PyObject_Vectorcall(func.ptr(), args, nargsf, kwnames);
  });
}
// Every call binds to "*args, **kwargs": the arguments go on as they came.
PyObject *kf_call_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return kf_call(self, args, static_cast<size_t>(nargs), kwnames);
}
const rt::Signature kCallSig{"__call__", "$self, /, *args, **kwargs", "Call the wrapped function."};
// The class's call slot: straight to the wrapped function, without looking
// __call__ up and building a bound call on every call. A subclass that
// defines __call__ gets the interpreter's slot for it, as does the class when
// __call__ is assigned on it.
PyObject *kf_tp_call(PyObject *self, PyObject *args, PyObject *kwargs) {
  return rt::guarded([&]() -> PyObject * {
    py::object func = rt::attr(self, st().n._func);
    return PyObject_Call(func.ptr(), args, kwargs);
  });
}

// Read as a class attribute, an entry stays itself (as a static method
// does). Having __get__ makes an entry a routine to inspect and help(), which
// then show its function's signature and description.
py::object kf_get(py::handle self, py::handle, py::handle) { return py::reinterpret_borrow<py::object>(self); }

py::object kf_repr(py::handle self) {
  py::object func = rt::attr(self, st().n._func);
  return rt::steal(PyObject_Repr(func.ptr()));
}

PyObject *kf_get_name(PyObject *self, void *) {
  return rt::guarded([&]() -> PyObject * {
    py::object func = rt::attr(self, st().n._func);
    return PyObject_GetAttr(func.ptr(), st().n.__name__);
  });
}

PyObject *kf_get_code(PyObject *self, void *) {
  return rt::guarded([&]() -> PyObject * {
    py::object func = rt::attr(self, st().n._func);
    return PyObject_GetAttr(func.ptr(), st().n.__code__);
  });
}

// The `__signature__` of an entry: the wrapped function's, so inspect and
// help() show the function's parameters; read on the class it is None, so
// the class keeps the signature of its constructor.
py::object signature_get(py::handle, py::handle instance, py::handle owner) {
  if (instance.is_none()) return rt::class_signature(owner);
  py::object func = rt::attr(instance, st().n._func);
  static PyObject *signature = py::object(py::module_::import("inspect").attr("signature")).release().ptr();
  return rt::steal(PyObject_CallOneArg(signature, func.ptr()));
}
const rt::Signature kSignatureGetSig{"__get__", "$self, instance, owner=None, /", "The wrapped function's signature."};
PyMethodDef kSignatureGet = rt::method_def<signature_get, kSignatureGetSig>();

// ---- registration -------------------------------------------------------------

// Kernel source evaluates `ov.name(...)` as `name(...)` in the kernel
// module's namespace, which took the built-in entries over when it loaded. An
// entry registered later in the registry's own table is bound there too, when
// the kernel module is loaded and the name is free, so a user's function is
// callable from kernel source like a built-in one. (The kernel module is never
// loaded from here.)
void publish(PyObject *table, PyObject *name, PyObject *entry) {
  if (!st().loaded || !PyUnicode_Check(name)) return;
  py::object base_table = rt::attr(st().registry, st().n.all_func);
  if (table != base_table.ptr()) return;
  py::str modname("velmora.orvix.kernel");
  PyObject *kernel = PyImport_GetModule(modname.ptr());
  if (!kernel) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return;
  }
  py::object hold = rt::steal(kernel);
  PyObject *ns = PyModule_GetDict(kernel);  // borrowed
  if (!ns) throw py::error_already_set();
  int bound = PyDict_Contains(ns, name);
  if (bound < 0) throw py::error_already_set();
  if (!bound && PyDict_SetItem(ns, name, entry) < 0) throw py::error_already_set();
}

// The decorator that wrap returns: its __self__ is (cls, is_runtime, is_symbol).
py::object decorator(py::handle bound_values, py::handle func_arg) {
  PyObject *bound = bound_values.ptr(), *func = func_arg.ptr();
  const Names &n = st().n;
  PyObject *cls = PyTuple_GET_ITEM(bound, 0);
  py::object entry = call(cls, {func});
  rt::set_attr(entry.ptr(), n.is_runtime, PyTuple_GET_ITEM(bound, 1));
  rt::set_attr(entry.ptr(), n.is_symbol, PyTuple_GET_ITEM(bound, 2));
  py::object name = rt::attr(func, n.__name__);
  py::object table = rt::attr(cls, n.all_func);
  int has = PySequence_Contains(table.ptr(), name.ptr());
  if (has < 0) throw py::error_already_set();
  if (has) {
    py::object clsname = rt::attr(cls, n.__name__);
    py::object msg = rt::steal(PyUnicode_FromFormat("\"%S\" is already registered in %S", name.ptr(), clsname.ptr()));
    PyErr_SetObject(PyExc_KeyError, msg.ptr());
    throw py::error_already_set();
  }
  if (PyObject_SetItem(table.ptr(), name.ptr(), entry.ptr()) < 0) throw py::error_already_set();
  publish(table.ptr(), name.ptr(), entry.ptr());
  return entry;
}
const rt::Signature kDecoratorSig{"decorator", "func, /", "Register func under its __name__ and return its entry."};
PyMethodDef kDecorator = rt::method_def<decorator, kDecoratorSig>();

const rt::Signature kWrapSig{"wrap", "$cls, *, is_runtime=False, is_symbol=False",
                             "A decorator that registers a function under its name and returns its entry."};
// The same as written in Python, the class its first parameter: a positional
// flag is refused in the words the interpreter gives a class method.
const rt::Signature kWrapWithClassSig{"KernelFunction.wrap", "cls, *, is_runtime=False, is_symbol=False", nullptr};

PyObject *kf_wrap(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    if (nargs > 0) {
      const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
      std::vector<PyObject *> with_class{cls};
      with_class.insert(with_class.end(), args, args + nargs + nkw);
      kWrapWithClassSig.bind(with_class.data(), nargs + 1, kwnames);  // raises: one positional parameter
    }
    rt::BoundArgs a = kWrapSig.bind(args, nargs, kwnames);
    py::object values = rt::steal(PyTuple_Pack(3, cls, a.get(0), a.get(1)));
    py::object bound = call(st().decorator_holder, {values.ptr()});
    py::str modname(kModule);
    return PyCFunction_NewEx(&kDecorator, bound.ptr(), modname.ptr());
  });
}

// ---- look-up --------------------------------------------------------------------

// The name, refused unless exactly a text.
PyObject *name_arg(py::handle func_name) {
  PyObject *name = func_name.ptr();
  if (!PyUnicode_CheckExact(name)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "func_name",
                 "str", Py_TYPE(name)->tp_name);
    throw py::error_already_set();
  }
  return name;
}

// The text after the last "." of s (all of s without one).
py::object after_last_dot(PyObject *s) {
  Py_ssize_t len = PyUnicode_GET_LENGTH(s);
  Py_ssize_t dot = PyUnicode_FindChar(s, '.', 0, len, -1);
  if (dot == -2) throw py::error_already_set();
  if (dot < 0) return py::reinterpret_borrow<py::object>(s);
  return rt::steal(PyUnicode_Substring(s, dot + 1, len));
}

bool starts_with(PyObject *s, const char *prefix) {
  py::str p(prefix);
  Py_ssize_t r = PyUnicode_Tailmatch(s, p.ptr(), 0, PY_SSIZE_T_MAX, -1);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool kf_has_func(py::handle cls, py::handle func_name) {
  PyObject *name = name_arg(func_name);
  py::object key = py::reinterpret_borrow<py::object>(name);
  if (starts_with(name, "ov") || starts_with(name, "orvix")) {
    key = after_last_dot(name);
    Py_ssize_t len = PyUnicode_GET_LENGTH(key.ptr());
    Py_ssize_t paren = PyUnicode_FindChar(key.ptr(), '(', 0, len, 1);
    if (paren == -2) throw py::error_already_set();
    if (paren >= 0) key = rt::steal(PyUnicode_Substring(key.ptr(), 0, paren));
  }
  py::object table = rt::attr(cls, st().n.all_func);
  int has = PySequence_Contains(table.ptr(), key.ptr());
  if (has < 0) throw py::error_already_set();
  return has != 0;
}

py::object kf_get_func(py::handle cls, py::handle func_name) {
  PyObject *name = name_arg(func_name);
  py::object key = after_last_dot(name);
  py::object table = rt::attr(cls, st().n.all_func);
  int has = PySequence_Contains(table.ptr(), key.ptr());
  if (has < 0) throw py::error_already_set();
  if (!has) {
    py::object clsname = rt::attr(cls, st().n.__name__);
    py::object msg = rt::steal(PyUnicode_FromFormat("\"%U\" is not registered in %S", name, clsname.ptr()));
    PyErr_SetObject(PyExc_KeyError, msg.ptr());
    throw py::error_already_set();
  }
  return rt::steal(PyObject_GetItem(table.ptr(), key.ptr()));
}

// ---- hooks -----------------------------------------------------------------------

// proxy_<kind>(func): the hook wrapped, stored in the entry's field.
template <PyObject *Names::*Field>
py::object install(py::handle self, py::handle func) {
  py::object wrapper = call(st().hook_wrapper, {func.ptr()});
  rt::set_attr(self, st().n.*Field, wrapper.ptr());
  return wrapper;
}

// <kind>_call(*args): the hook with the positional values, when installed.
// Any call binds to "*args" but one with keywords, refused by the signature.
template <PyObject *Names::*Field, const rt::Signature &S>
PyObject *dispatch(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
  return rt::guarded([&]() -> PyObject * {
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) S.bind(args, nargs, kwnames);
    py::object hook = rt::attr(self, st().n.*Field);
    if (rt::truth(hook.ptr())) rt::steal(PyObject_Vectorcall(hook.ptr(), args, static_cast<size_t>(nargs), nullptr));
    Py_RETURN_NONE;
  });
}

#define VELMORA_HOOK(kind, field, what)                                                                   \
  const rt::Signature kProxy_##kind{"proxy_" #kind, "$self, func", "Install func as the " what "."};     \
  const rt::Signature kCall_##kind{#kind "_call", "$self, /, *args", "Run the " what ", if any."};       \
  PyMethodDef kProxyDef_##kind = rt::method_def<install<&Names::field>, kProxy_##kind>();                 \
  PyMethodDef kCallDef_##kind = kCall_##kind.def(VELMORA_FN((dispatch<&Names::field, kCall_##kind>)),   \
                                                 METH_FASTCALL | METH_KEYWORDS);
VELMORA_HOOK(pre, on_pre, "pre-call hook")
VELMORA_HOOK(if, on_if, "if hook")
VELMORA_HOOK(for, on_for, "for hook")
VELMORA_HOOK(assign, on_assign, "assign hook")
#undef VELMORA_HOOK

// ---- pickling -------------------------------------------------------------------

// An entry that its class's table holds under its name is saved by that name
// (as a function is), so copies, deep copies and unpickled entries are the
// registered entry; any other entry is saved as a plain object is.
py::object kf_reduce_ex(py::handle self_arg, py::handle protocol) {
  PyObject *self = self_arg.ptr();
  PyObject *cls = reinterpret_cast<PyObject *>(Py_TYPE(self));
  py::object name = rt::steal(PyObject_GetAttr(self, st().n.__name__));
  py::object table = rt::attr(cls, st().n.all_func);
  PyObject *found = PyUnicode_Check(name.ptr()) && PyDict_Check(table.ptr())
                        ? PyDict_GetItemWithError(table.ptr(), name.ptr())
                        : nullptr;
  if (!found && PyErr_Occurred()) throw py::error_already_set();
  if (found == self) {
    py::object getter = rt::attr(cls, st().n.get_func);
    py::object argt = rt::steal(PyTuple_Pack(1, name.ptr()));
    return rt::steal(PyTuple_Pack(2, getter.ptr(), argt.ptr()));
  }
  py::object base = rt::attr(reinterpret_cast<PyObject *>(&PyBaseObject_Type), st().n.__reduce_ex__);
  return rt::steal(PyObject_CallFunctionObjArgs(base.ptr(), self, protocol.ptr(), nullptr));
}

const rt::Signature kInitSig{"__init__", "$self, func", "A registry entry wrapping func."};
const rt::Signature kHasSig{"has_func", "$cls, func_name",
                            "Whether func_name (an ov./orvix. name cut to the bare name) is registered."};
const rt::Signature kGetSig{"get_func", "$cls, func_name",
                            "The entry registered under the text after the last dot of func_name."};
const rt::Signature kReprSig{"__repr__", "$self, /", "The wrapped function's repr."};
const rt::Signature kGetSigOwn{"__get__", "$self, instance, owner=None, /",
                               "The entry itself, read through a class or an instance."};
const rt::Signature kReduceExSig{"__reduce_ex__", "$self, protocol, /", "A registered entry pickles by its name."};

PyMethodDef kInit = rt::method_def<kf_init, kInitSig>();
PyMethodDef kWrap = kWrapSig.def(VELMORA_FN(kf_wrap), METH_FASTCALL | METH_KEYWORDS);
PyMethodDef kHas = rt::method_def<kf_has_func, kHasSig>();
PyMethodDef kGet = rt::method_def<kf_get_func, kGetSig>();
PyMethodDef kMethods[] = {
    kProxyDef_pre, kCallDef_pre, kProxyDef_if, kCallDef_if, kProxyDef_for, kCallDef_for, kProxyDef_assign,
    kCallDef_assign,
    rt::method_def<kf_repr, kReprSig>(),
    rt::method_def<kf_get, kGetSigOwn>(),
    kCallSig.def(VELMORA_FN(kf_call_method), METH_FASTCALL | METH_KEYWORDS),
    rt::method_def<kf_reduce_ex, kReduceExSig>(),
};
PyGetSetDef kName = {"__name__", kf_get_name, nullptr, "The wrapped function's name.", nullptr};
PyGetSetDef kCode = {"__code__", kf_get_code, nullptr, "The wrapped function's code object.", nullptr};

void add_getset(py::handle cls, PyGetSetDef *def) {
  PyObject *d = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
  if (!d) throw py::error_already_set();
  py::object descr = rt::steal(d);
  // Put straight into the class namespace: assigning `__name__` on a class
  // renames the class, and the entries' property must not.
  PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
  if (PyDict_SetItemString(type->tp_dict, def->name, d) < 0) throw py::error_already_set();
  PyType_Modified(type);
}

}  // namespace

py::object build_registry(py::module_ &m) {
  State &s = st();
  // The decorator's bound values: a tuple whose class is named as the
  // decorator's enclosing scope, so the decorator reads as
  // KernelFunction.wrap.<locals>.decorator.
  {
    py::dict ns;
    ns["__module__"] = py::str(kModule);
    ns["__qualname__"] = py::str("KernelFunction.wrap.<locals>");
    ns["__doc__"] = py::str("The class and flags a registration decorator was made with.");
    ns["__slots__"] = py::tuple();
    py::object holder = rt::steal(PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "sOO", "<locals>",
                                                    py::make_tuple(py::handle(reinterpret_cast<PyObject *>(
                                                                       &PyTuple_Type)))
                                                        .ptr(),
                                                    ns.ptr()));
    s.decorator_holder = holder.release().ptr();
  }
  {
    py::dict local;
    const char *src =
        "def _make_wrapper(func):\n"
        "    @wraps(func)\n"
        "    def wrapper(*args, **kwargs):\n"
        "        return func(*args, **kwargs)\n"
        "    return wrapper\n";
    rt::steal(PyRun_String(src, Py_file_input, s.module_dict, local.ptr()));
    s.hook_wrapper = py::object(local["_make_wrapper"]).release().ptr();
  }
  py::object cls = rt::make_class(kModule, "KernelFunction",
                                  py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                  "Registry entry of one kernel function: the function, its flags and its hooks.");
  cls.attr("all_func") = py::dict();
  rt::add_init(cls, &kInit);
  rt::add_classmethod(cls, &kWrap);
  rt::add_classmethod(cls, &kHas);
  rt::add_classmethod(cls, &kGet);
  for (PyMethodDef &d : kMethods) rt::add_method(cls, &d);
  add_getset(cls, &kName);
  add_getset(cls, &kCode);
  {
    py::object descr_cls = rt::make_class(kModule, "_WrappedSignature",
                                          py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                          "The signature of an entry's wrapped function.");
    rt::add_method(descr_cls, &kSignatureGet);
    py::object descr = descr_cls();
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    if (PyDict_SetItemString(type->tp_dict, "__signature__", descr.ptr()) < 0) throw py::error_already_set();
  }
  reinterpret_cast<PyTypeObject *>(cls.ptr())->tp_call = kf_tp_call;
  PyType_Modified(reinterpret_cast<PyTypeObject *>(cls.ptr()));
  m.attr("KernelFunction") = cls;
  s.registry = py::object(cls).release().ptr();
  return cls;
}

}  // namespace velmora::bind::_functions
