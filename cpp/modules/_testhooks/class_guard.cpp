// Test hooks of the runtime's class guard: a guard made for any class (what
// the fast paths ask of their classes, asked of a test's class), the guard of
// an IR class, and how many times guards worked their answer out again.
#include <pybind11/pybind11.h>

#include <vector>

#include "runtime/ir/ir.h"
#include "runtime/ir/ir_class_guard.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/class_guard.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

// The name is part of the check, not a label: PyCapsule_GetPointer compares it, so guard_unchanged
// accepts only a capsule made under this name.
const char *const kCapsule = "velmora.class_guard";

py::object class_guard(py::handle cls, py::handle names) {
  if (!PyType_Check(cls.ptr())) throw py::type_error("class_guard() cls must be a class");
  // The tuple owns the names whose bare pointers go into `v`, so it has to live until the guard is
  // constructed.
  py::object snap = rt::snapshot(names);
  std::vector<PyObject *> v = rt::defined_names(cls.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snap.ptr()); ++i) {
    PyObject *n = PyTuple_GET_ITEM(snap.ptr(), i);
    // The exact check refuses subclasses of str as well, so a name cannot bring its own comparison
    // or hash.
    if (!PyUnicode_CheckExact(n)) throw py::type_error("class_guard() names must be str");
    v.push_back(n);
  }
  auto *g = new rt::ClassGuard(cls.ptr(), v);  // the class and members it holds stay for the process
  // From here the capsule owns the guard and deletes it when the capsule dies. The lambda captures
  // nothing, as a capsule destructor is a plain function pointer.
  PyObject *cap = PyCapsule_New(g, kCapsule, [](PyObject *c) {
    delete static_cast<rt::ClassGuard *>(PyCapsule_GetPointer(c, kCapsule));
  });
  // Without a capsule no destructor will run, so the guard is deleted by hand before the Python
  // error goes on.
  if (!cap) {
    delete g;
    throw py::error_already_set();
  }
  return rt::steal(cap);
}

py::object guard_unchanged(py::handle guard) {
  // For any other object, or a capsule of another name, the pointer is null with a Python error
  // already set, which the next line throws.
  auto *g = static_cast<rt::ClassGuard *>(PyCapsule_GetPointer(guard.ptr(), kCapsule));
  if (!g) throw py::error_already_set();
  return py::bool_(g->unchanged());
}

py::object ir_class_unchanged(py::handle cls) {
  if (!PyType_Check(cls.ptr())) throw py::type_error("ir_class_unchanged() cls must be a class");
  const rt::TypeInfo &ti = rt::type_info(reinterpret_cast<PyTypeObject *>(cls.ptr()));
  // The answer below is looked up by kind alone, so the class must be the very one registered for
  // its kind; another class with that kind would get an answer about the registered one.
  if (ti.kind == rt::Kind::none || rt::ir_class(ti.kind) != reinterpret_cast<PyTypeObject *>(cls.ptr()))
    throw py::value_error("ir_class_unchanged() cls must be a bound IR class");
  return py::bool_(rt::ir_class_unchanged(ti.kind));
}

py::object rechecks() { return rt::pyint(static_cast<long long>(rt::class_guard_rechecks())); }

const rt::Signature kClassGuard{"class_guard", "cls, names=()",
                                "A class guard of cls watching what it defines and `names` (a capsule)."};
const rt::Signature kGuardUnchanged{"guard_unchanged", "guard, /",
                                    "Whether the class of a guard from class_guard() is as it was made."};
const rt::Signature kIrClassUnchanged{"ir_class_unchanged", "cls, /",
                                      "Whether the bound IR class cls is as the IR module made it."};
const rt::Signature kRechecks{"class_guard_rechecks", "",
                              "How many times class guards worked their answer out again."};

// This table has no null row at its end: it may only be walked by its array bounds, as the range
// loop below does.
PyMethodDef kDefs[] = {rt::function_def<class_guard, kClassGuard>(),
                       rt::function_def<guard_unchanged, kGuardUnchanged>(),
                       rt::function_def<ir_class_unchanged, kIrClassUnchanged>(),
                       rt::function_def<rechecks, kRechecks>()};

}  // namespace

void bind_class_guard(py::module_ &m) {
  // The loop takes references because a function object keeps the address of its PyMethodDef; the
  // address of a loop copy would dangle.
  for (PyMethodDef &d : kDefs) rt::add_function(m, &d);
}

}  // namespace velmora::bind::testhooks
