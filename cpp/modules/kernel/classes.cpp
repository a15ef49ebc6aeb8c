// The module's classes: KernelParseError, the metaclass OrvixKernel and
// Kernel, whose namespace holds its methods in a fixed order, the walk's
// (walk.h) among this file's own.
#include "class_builders.h"
#include "method_records.h"
#include "module_state.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"
#include "walk.h"

#include <string_view>
#include <vector>

namespace velmora::bind::kernel {
namespace {

// Runs `type.__init__` through the slot of `type` itself. Calling the slot directly skips the
// check a descriptor would make of `cls`, so that check is made here first. The three arguments go
// on as one tuple with no keywords, and None is returned as Python requires of an `__init__`.
py::object meta_init(py::handle cls, py::handle name, py::handle bases, py::handle attrs) {
  if (!PyType_Check(cls.ptr())) {  // as type.__init__ refuses it
    PyErr_Format(PyExc_TypeError, "descriptor '__init__' requires a 'type' object but received a '%.200s'",
                 Py_TYPE(cls.ptr())->tp_name);
    throw py::error_already_set();
  }
  py::tuple targs = py::make_tuple(name, bases, attrs);
  if (PyType_Type.tp_init(cls.ptr(), targs.ptr(), nullptr) < 0) throw py::error_already_set();
  return py::none();
}

const rt::Signature kMetaInitSig{"__init__", "cls, name, bases, attrs", "Initialise a kernel class as `type` does."};
PyMethodDef kMetaInit = rt::function_def<meta_init, kMetaInitSig>();

// How build_classes installs an entry. Walk entries take their value from the dict walk_methods
// returns; the other kinds are made from the entry's own C record.
enum class Kind { Init, Method, Static, ClassMethod, Property, Walk };

// One row of the class table. `def` is null exactly for the Walk kind, so look at `kind` before
// using it.
struct Entry {
  const char *name;
  Kind kind;
  PyMethodDef *def;
};

// Kernel's methods in the order the class defines them.
const std::vector<Entry> &kernel_entries() {
  // Built once and read twice by build_classes, first to lay out the namespace and then to fill
  // it; a method's place here becomes its place in the class's dict.
  static const std::vector<Entry> entries = {
      {"__init__", Kind::Init, &kKernelInit},
      {"Simulator", Kind::Property, &kNoSimulatorClass},
      {"simulator", Kind::Property, &kNoSimulator},
      {"clear", Kind::Method, &kClear},
      {"parse", Kind::Method, &kParse},
      {"show", Kind::Method, &kShow},
      {"__call__", Kind::Method, &kCall},
      {"__repr__", Kind::Method, &kRepr},
      {"_remove_tabs", Kind::Static, &kRemoveTabs},
      {"_kernel_eval", Kind::Walk, nullptr},
      {"_get_line_source", Kind::Method, &kGetLineSource},
      {"_raise_error", Kind::Method, &kRaiseError},
      {"_is_repeat_symbol", Kind::Walk, nullptr},
      {"_ov_func_precall", Kind::Walk, nullptr},
      {"_ov_func_on_if", Kind::Walk, nullptr},
      {"_ov_func_on_for", Kind::Walk, nullptr},
      {"_get_annotation_type", Kind::Walk, nullptr},
      {"_get_value_type", Kind::Walk, nullptr},
      {"_get_compare_type", Kind::Walk, nullptr},
      {"_set_variable_symbol", Kind::Walk, nullptr},
      {"_set_judge_symbol", Kind::Walk, nullptr},
      {"_handle_eq", Kind::Walk, nullptr},
      {"_handle_gt", Kind::Walk, nullptr},
      {"_handle_lt", Kind::Walk, nullptr},
      {"_handle_in", Kind::Walk, nullptr},
      {"_handle_noteq", Kind::Walk, nullptr},
      {"_handle_gte", Kind::Walk, nullptr},
      {"_handle_lte", Kind::Walk, nullptr},
      {"visit_Subscript", Kind::Walk, nullptr},
      {"visit_arg", Kind::Method, &kVisitArg},
      {"visit_Assign", Kind::Walk, nullptr},
      {"visit_AugAssign", Kind::Walk, nullptr},
      {"visit_AnnAssign", Kind::Walk, nullptr},
      {"visit_Call", Kind::Walk, nullptr},
      {"visit_BinOp", Kind::Walk, nullptr},
      {"visit_Constant", Kind::Walk, nullptr},
      {"visit_Expr", Kind::Walk, nullptr},
      {"visit_Compare", Kind::Walk, nullptr},
      {"visit_If", Kind::Walk, nullptr},
      {"_judgment_jump", Kind::Walk, nullptr},
      {"_is_compile_loop_var", Kind::Walk, nullptr},
      {"_is_compile_loop_func", Kind::Walk, nullptr},
      {"visit_For", Kind::Walk, nullptr},
      {"visit_While", Kind::Walk, nullptr},
      {"visit_Return", Kind::Method, &kVisitReturn},
      {"visit_FunctionDef", Kind::Method, &kVisitFunctionDef},
      {"visit_arguments", Kind::Method, &kVisitArguments},
      {"visit_Module", Kind::Method, &kVisitModule},
      {"with_error", Kind::Method, &kWithError},
      {"node_line", Kind::Method, &kNodeLine},
      {"wrap", Kind::ClassMethod, &kWrap},
      {"form_kernel", Kind::ClassMethod, &kFormKernel},
      {"create_scope", Kind::Method, &kCreateScope},
  };
  return entries;
}

// A walk method made for Kernel itself: method descriptors are made again
// for the class from their record; a Python function gets Kernel's name in
// its qualified name.
py::object for_kernel(py::handle cls, const char *name, py::handle value) {
  // A method descriptor accepts only instances of the class it was made for, so one made for an
  // unrelated class would refuse a Kernel. The new descriptor points at the same record, which is
  // not copied and has to outlive the class.
  if (Py_IS_TYPE(value.ptr(), &PyMethodDescr_Type)) {
    PyMethodDef *def = reinterpret_cast<PyMethodDescrObject *>(value.ptr())->d_method;
    PyObject *d = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
    if (!d) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(d);
  }
  // Class method descriptors share the object layout of method descriptors, hence the same cast;
  // they too are tied to one class.
  if (Py_IS_TYPE(value.ptr(), &PyClassMethodDescr_Type)) {
    PyMethodDef *def = reinterpret_cast<PyMethodDescrObject *>(value.ptr())->d_method;
    PyObject *d = PyDescr_NewClassMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
    if (!d) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(d);
  }
  // The function is renamed in place, not copied: `visit_If` becomes `Kernel.visit_If` for whoever
  // else holds it. Values of other types pass through unchanged.
  if (PyFunction_Check(value.ptr())) value.attr("__qualname__") = py::str(std::string("Kernel.") + name);
  return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

// Makes the classes in the order they depend on each other: the metaclass before Kernel, which is
// made by calling it, and Kernel before the scope classes, which are given it. It must run before
// build_entry_points, which reads `kernel_cls` from the state.
void build_classes(py::module_ &m) {
  py::str modname(kModuleName);
  py::object error = rt::add_class(m, "KernelParseError",
                                   py::make_tuple(py::handle(PyExc_Exception)),
                                   "Kernel source that the compiler does not accept, with the kernel, line and "
                                   "source text of the refused statement.");
  state().parse_error = error;
  build_mixin(m);
  py::object meta = rt::add_class(m, "OrvixKernel",
                                  py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyType_Type))),
                                  "The metaclass of the kernel classes.");
  // Installed before the metaclass is first called, so that making Kernel below already runs
  // meta_init.
  add_python_init(meta, &kMetaInit, kMetaInitSig);

  py::dict walk = walk_methods(m);

  // The namespace holds every name in order; this file's methods are put in
  // place once the class exists (descriptors are made for their class).
  py::dict ns;
  ns["__module__"] = modname;
  ns["__qualname__"] = py::str("Kernel");
  ns["__doc__"] = py::str(
      "The compilation context of one kernel: its source, call arguments, symbol tables, IR list and pass "
      "settings; a syntax-tree visitor that compiles the kernel into IR instructions.");
  ns["max_frame"] = py::int_(16);
  ns["DefaultError"] = error;
  std::vector<std::string_view> known;
  for (const Entry &e : kernel_entries()) {
    known.push_back(e.name);
    if (e.kind != Kind::Walk) {
      // None holds the place: a dict keeps a key's position when its value is replaced, so `clear`
      // stays ahead of `parse` whatever the second pass stores.
      ns[e.name] = py::none();
    } else if (walk.contains(e.name)) {
      // A Walk name that the dict lacks gets no placeholder, and the second pass skips it too, so
      // no stray None is left on the class.
      ns[e.name] = walk[e.name];
    }
  }
  std::vector<std::string> extra;  // walk helpers outside the table, after it
  for (auto item : walk) {
    std::string name = py::str(item.first);
    bool listed = false;
    for (std::string_view k : known) listed = listed || k == name;
    if (!listed) {
      ns[item.first] = item.second;
      extra.push_back(name);
    }
  }
  py::object base = py::module_::import("ast").attr("NodeVisitor");
  // Creating the class copies `ns`, so from here on changes have to be made on `cls`; writing to
  // `ns` would not reach it.
  py::object cls = meta(py::str("Kernel"), py::make_tuple(base), ns);
  state().kernel_cls = cls;

  for (const Entry &e : kernel_entries()) {
    switch (e.kind) {
      case Kind::Init:
        add_python_init(cls, e.def, kKernelInitSig);
        break;
      case Kind::Method:
        rt::add_method(cls, e.def);
        break;
      case Kind::Static:
        rt::add_static_method(cls, e.def, modname);
        break;
      case Kind::ClassMethod:
        rt::add_classmethod(cls, e.def);
        break;
      case Kind::Property:
        // Without a setter the property is read-only: assigning to `simulator` on a Kernel
        // instance raises AttributeError.
        add_property(cls, e.name, e.def, nullptr, m);
        break;
      case Kind::Walk:
        // Read from `walk`, not from `cls`: fetching a class method descriptor through the class
        // would give a bound method, which for_kernel does not recognise.
        if (walk.contains(e.name)) cls.attr(e.name) = for_kernel(cls, e.name, walk[e.name]);
        break;
    }
  }
  // The extras went into the namespace as they came; here they too are tied to Kernel, without
  // changing their order.
  for (const std::string &name : extra) cls.attr(name.c_str()) = for_kernel(cls, name.c_str(), walk[name.c_str()]);
  m.attr("Kernel") = cls;
  build_scope_classes(m, cls);
}

}  // namespace velmora::bind::kernel
