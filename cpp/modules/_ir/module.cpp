// velmora.orvix._ir: the IR model and instruction set.
#include "runtime/ir/ir_class_guard.h"
#include "core/ir/instruction_table.h"
#include "ir_module.h"
#include "runtime/py/pymethod.h"
#include "runtime/ir/settings.h"

namespace velmora::ir {

// The module body calls these three in this order, near its end: after the shared pointers,
// global_config and AssemblyError are set, and before reorder(), so any name they add still takes
// part in the sorting.
void bind_io_channel_mapping(py::module_ &m);
void register_classes(py::module_ &m);
void drop_binding_internals(py::module_ &m);

namespace {

// Module attributes in the order the module creates them: these, then the
// IR classes in the order of the instruction table.
const char *const kOrder[] = {"math",          "uuid",          "abc",         "ceil",     "Union",
                              "List",          "Tuple",         "Dict",        "TYPE_CHECKING",
                              "IntFlag",       "np",            "__all__",     "global_config",
                              "orv_config",    "AssemblyError", "GenTagMixin", "IOChannelMapping"};

// One Signature serves both bind() in the function below and the method definition after it, so
// parameter names and help text are written once.
const Signature kOrvConfig{"orv_config", "name, value", "Store value in global_config under the key name."};
PyObject *orv_config(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&]() -> PyObject * {
    const BoundArgs a = kOrvConfig.bind(args, nargs, kwnames);
    // Writes to the dict the module published as global_config, replacing an existing entry.
    // Rebinding the module attribute from Python does not redirect this. An unhashable name fails
    // here with the interpreter's TypeError.
    if (PyDict_SetItem(shared().global_config, a.get(0), a.get(1)) < 0) throw py::error_already_set();
    Py_RETURN_NONE;
  });
}
PyMethodDef md_orv_config = kOrvConfig.def(VELMORA_FN(orv_config), METH_FASTCALL | METH_KEYWORDS);

// release() gives up the C++ ownership, so the caller in the interpreter receives the one new
// reference.
PyObject *reconstruct_fn(PyObject *, PyObject *cls) {
  return guarded([&]() -> PyObject * { return reconstruct(cls).release().ptr(); });
}
PyMethodDef md_reconstruct = {"_reconstruct", reconstruct_fn, METH_O,
                              "_reconstruct(cls, /)\n--\n\nA new object of an IR class with no field set, for pickle "
                              "and copy.deepcopy."};

// Put the listed names in the order above, after the module's own dunder
// names and before anything else (private hooks).
void reorder(py::module_ &m) {
  PyObject *d = PyModule_GetDict(m.ptr());  // borrowed
  py::list rest;
  py::dict keep;
  for (auto item : py::reinterpret_borrow<py::dict>(d)) {
    std::string k = py::str(item.first);
    // rfind with position 0 is a prefix test: "__doc__" stays where it is, "_reconstruct" is
    // moved. "__all__" is let through because kOrder gives it a place.
    if (k.rfind("__", 0) == 0 && k != "__all__") continue;
    keep[item.first] = item.second;
  }
  // A dict keeps insertion order and leaves an existing key in its place, so the names have to be
  // removed before they can be put back sorted. The loop walks the copy, as a dict must not shrink
  // while it is iterated, and the copy keeps the values alive meanwhile.
  for (auto item : keep) PyDict_DelItem(d, item.first.ptr());
  // A name that is not in the module is skipped without an error. Taking each placed name out of
  // keep leaves just the unlisted ones for the last loop.
  auto put = [&](py::str k) {
    if (keep.contains(k)) {
      PyDict_SetItem(d, k.ptr(), keep[k].ptr());
      PyDict_DelItem(keep.ptr(), k.ptr());
    }
  };
  for (const char *name : kOrder) put(py::str(name));
  for (const InstructionRecord &r : kInstructions) put(py::str(r.name.data(), r.name.size()));
  for (auto item : keep) PyDict_SetItem(d, item.first.ptr(), item.second.ptr());
}

}  // namespace

}  // namespace velmora::ir

PYBIND11_MODULE(_ir, m) {
  using namespace velmora::ir;
  m.doc() = "velmora IR model: IR base class, structural categories, data definitions and instructions";

  py::module_ math = py::module_::import("math");
  py::module_ typing = py::module_::import("typing");
  m.attr("math") = math;
  m.attr("uuid") = py::module_::import("uuid");
  m.attr("abc") = py::module_::import("abc");
  m.attr("ceil") = math.attr("ceil");
  for (const char *n : {"Union", "List", "Tuple", "Dict", "TYPE_CHECKING"}) m.attr(n) = typing.attr(n);
  m.attr("IntFlag") = py::module_::import("enum").attr("IntFlag");
  py::module_ np = py::module_::import("numpy");
  m.attr("np") = np;
  Shared &sh = shared();
  sh.numpy = np.inc_ref().ptr();
  sh.ir_module = m.ptr();  // the module lives as long as the interpreter

  py::list all;
  for (std::string_view n : export_names(kInstructions, kOtherExports)) all.append(py::str(n.data(), n.size()));
  m.attr("__all__") = all;

  py::dict config = velmora::rt::instrument_settings(np);
  // Set after the instrument settings are built, so 5 replaces any entry they have under this key.
  config["IRWait_overhead"] = 5;
  m.attr("global_config") = config;
  // The same dict object goes to the module attribute and to the shared state, with its own
  // reference, so a value stored by orv_config shows up in global_config at once.
  sh.global_config = config.inc_ref().ptr();

  add_function(m, &md_orv_config);

  // With RuntimeError as its base, code that catches RuntimeError receives this error too.
  PyObject *err = PyErr_NewExceptionWithDoc("velmora.orvix._ir.AssemblyError",
                                            "IR content or a command cannot be turned into text or words.",
                                            PyExc_RuntimeError, nullptr);
  if (!err) throw py::error_already_set();
  m.attr("AssemblyError") = py::reinterpret_steal<py::object>(err);
  sh.assembly_error = err;

  add_function(m, &md_reconstruct);

  bind_io_channel_mapping(m);
  register_classes(m);
  drop_binding_internals(m);
  // Has to follow the last step that adds a public name: a name set later would land at the end of
  // the dict, behind the private hooks.
  reorder(m);
  velmora::rt::guard_ir_classes();  // every class as made, for the passes' fast paths
}
