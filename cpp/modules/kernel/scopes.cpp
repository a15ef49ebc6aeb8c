// Scopes (child kernels for loop and branch bodies) and simulating kernels.
//
// A scope shares its maker's tables and settings and keeps its own IR list.
// Its frame and register counters are its maker's: a number handed out in a
// scope is never handed out again by the maker or by another of its scopes.
#include "attribute_names.h"
#include "class_builders.h"
#include "method_records.h"
#include "module_state.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::kernel {
namespace {

PyObject *no_simulator(PyObject *, PyObject *) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

PyObject *create_scope(PyObject *self, PyObject *) {
  return rt::guard([&]() -> py::object { return rt::call_method(state().scope_cls, names().from_kernel, self); });
}

// ---- ScopeKernel ----

PyObject *scope_init(PyObject *self, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
  return rt::guard([&]() -> py::object {
    rt::CallArgs ca("__init__", {"_kernel"}, 1, a, n, kw);
    py::object parent = py::reinterpret_borrow<py::object>(ca[0]);
    py::object sup = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PySuper_Type))(
        state().scope_cls, py::handle(self));
    rt::call_method(sup, names().__init__);
    rt::set_attr(self, names().parent, parent);
    return py::none();
  });
}

PyObject *from_kernel(PyObject *cls, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
  return rt::guard([&]() -> py::object {
    rt::CallArgs ca("from_kernel", {"_kernel"}, 1, a, n, kw);
    py::handle parent = ca[0];
    py::object scope = py::reinterpret_borrow<py::object>(cls)(parent);
    const Names &k = names();
    for (PyObject *attr : {k.name, k.func_args, k.func_kwargs, k.top_src, k.top_node, k.var_symbol, k.frame_symbol,
                           k.frame_idx, k.envelope_symbol, k.register_symbol, k.register_idx})
      rt::set_attr(scope, attr, rt::attr(parent, attr));
    rt::set_attr(scope, names().instruction_list, py::list());
    for (PyObject *attr : {k.instr_target_map, k.compile_params, k.pass_params})
      rt::set_attr(scope, attr, rt::attr(parent, attr));
    return scope;
  });
}

// The scope's maker, or nullopt while the scope is its own parent (during
// its construction) or has none yet.
py::object maker_of(PyObject *self) {
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  py::object d = py::reinterpret_steal<py::object>(dict);
  PyObject *parent = PyDict_GetItemWithError(dict, names().parent);  // borrowed
  if (!parent && PyErr_Occurred()) throw py::error_already_set();
  if (!parent || parent == self) return py::none();
  return py::reinterpret_borrow<py::object>(parent);
}

struct Recursion {
  Recursion() {
    if (Py_EnterRecursiveCall(" while reading a scope's counter")) throw py::error_already_set();
  }
  ~Recursion() { Py_LeaveRecursiveCall(); }
};

py::object own_counter(PyObject *self, PyObject *name) {
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  py::object d = py::reinterpret_steal<py::object>(dict);
  PyObject *v = PyDict_GetItemWithError(dict, name);
  if (!v) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%U'",
                                        Py_TYPE(self)->tp_name, name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

py::object read_counter(PyObject *self, PyObject *name) {
  Recursion guard;
  py::object maker = maker_of(self);
  if (maker.is_none()) return own_counter(self, name);
  return rt::attr(maker, name);
}

void write_counter(PyObject *self, PyObject *name, py::handle value) {
  Recursion guard;
  py::object maker = maker_of(self);
  if (!maker.is_none()) rt::set_attr(maker, name, value);
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  int rc = PyDict_SetItem(dict, name, value.ptr());
  Py_DECREF(dict);
  if (rc < 0) throw py::error_already_set();
}

PyObject *get_frame_idx(PyObject *, PyObject *self) {
  return rt::guard([&]() -> py::object { return read_counter(self, names().frame_idx); });
}
PyObject *get_register_idx(PyObject *, PyObject *self) {
  return rt::guard([&]() -> py::object { return read_counter(self, names().register_idx); });
}
PyObject *set_counter(const char *fname, PyObject *name, PyObject *const *a, Py_ssize_t n) {
  return rt::guard([&]() -> py::object {
    if (n != 2) {
      PyErr_Format(PyExc_TypeError, "%s() takes 2 arguments (%zd given)", fname, n);
      throw py::error_already_set();
    }
    write_counter(a[0], name, a[1]);
    return py::none();
  });
}
PyObject *set_frame_idx(PyObject *, PyObject *const *a, Py_ssize_t n) {
  return set_counter("frame_idx", names().frame_idx, a, n);
}
PyObject *set_register_idx(PyObject *, PyObject *const *a, Py_ssize_t n) {
  return set_counter("register_idx", names().register_idx, a, n);
}

// ---- SimulateMixin ----

py::object instance_dict(PyObject *self) {
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(dict);
}

PyObject *mixin_init(PyObject *self, PyObject *const *, Py_ssize_t, PyObject *) {
  return rt::guard([&]() -> py::object {
    rt::set_attr(self, names()._Simulator, global("WaveTimingSimulator"));
    return py::none();
  });
}

PyObject *get_simulator_class(PyObject *, PyObject *self) {
  return rt::guard([&]() -> py::object { return rt::attr(self, names()._Simulator); });
}

PyObject *set_simulator_class(PyObject *, PyObject *const *a, Py_ssize_t n) {
  return rt::guard([&]() -> py::object {
    if (n != 2) rt::raise(PyExc_TypeError, "Simulator setter takes 2 arguments");
    rt::set_attr(a[0], names()._Simulator, a[1]);
    py::object d = instance_dict(a[0]);
    int has = PyDict_Contains(d.ptr(), names()._simulator_instance);
    if (has < 0 || (has && PyDict_DelItem(d.ptr(), names()._simulator_instance) < 0)) throw py::error_already_set();
    return py::none();
  });
}

PyObject *get_simulator(PyObject *, PyObject *self) {
  return rt::guard([&]() -> py::object { return rt::call_method(self, names()._simulator); });
}

PyObject *make_simulator(PyObject *self, PyObject *) {
  return rt::guard([&]() -> py::object {
    py::object d = instance_dict(self);
    PyObject *have = PyDict_GetItemWithError(d.ptr(), names()._simulator_instance);
    if (have) return py::reinterpret_borrow<py::object>(have);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object sim = rt::attr(self, names().Simulator)(py::handle(self));
    if (PyDict_SetItem(d.ptr(), names()._simulator_instance, sim.ptr()) < 0) throw py::error_already_set();
    return sim;
  });
}

// ---- SimulationKernel ----

PyObject *simulation_init(PyObject *self, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
  return rt::guard([&]() -> py::object {
    rt::CallArgs ca("__init__", {"func", "args", "kwargs", "src"}, 0, a, n, kw);
    auto arg = [&](std::size_t i) { return ca.get(i) ? ca[i] : py::handle(Py_None); };
    rt::attr(state().kernel_cls, names().__init__)(py::handle(self), arg(0), arg(1), arg(2), arg(3));
    rt::attr(state().mixin_cls, names().__init__)(py::handle(self));
    rt::set_attr(self, names().Simulator, global("WaveTimingSimulator"));
    return py::none();
  });
}

py::object super_of(PyObject *self) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PySuper_Type))(state().simulation_cls,
                                                                                       py::handle(self));
}

PyObject *simulation_clear(PyObject *self, PyObject *) {
  return rt::guard([&]() -> py::object {
    rt::call_method(super_of(self), names().clear);
    rt::call_method(rt::attr(self, names().simulator), names().reset);
    return py::none();
  });
}

PyObject *simulation_parse(PyObject *self, PyObject *) {
  return rt::guard([&]() -> py::object {
    rt::CollectorPause pause;
    py::object result = rt::call_method(super_of(self), names().parse);
    rt::call_method(rt::attr(self, names().simulator), names().analyze);
    return result;
  });
}

PyMethodDef kScopeInit = {"__init__", VELMORA_FN(scope_init), VELMORA_FASTCALL,
                          "__init__($self, /, _kernel)\n--\n\n"
                          "A kernel without source whose parent is `_kernel`."};
PyMethodDef kFromKernel = {"from_kernel", VELMORA_FN(from_kernel), VELMORA_FASTCALL,
                           "from_kernel($type, /, _kernel)\n--\n\n"
                           "A scope of `_kernel`: its tables, counters and settings, and a list of its own."};
PyMethodDef kGetFrameIdx = {"frame_idx", VELMORA_FN(get_frame_idx), METH_O,
                            "frame_idx(scope, /)\n--\n\nThe next frame number, shared with the scope's maker."};
PyMethodDef kSetFrameIdx = {"frame_idx", VELMORA_FN(set_frame_idx), METH_FASTCALL,
                            "frame_idx(scope, value, /)\n--\n\nSet the next frame number of the scope and its maker."};
PyMethodDef kGetRegisterIdx = {"register_idx", VELMORA_FN(get_register_idx), METH_O,
                               "register_idx(scope, /)\n--\n\n"
                               "The next register number, shared with the scope's maker."};
PyMethodDef kSetRegisterIdx = {"register_idx", VELMORA_FN(set_register_idx), METH_FASTCALL,
                               "register_idx(scope, value, /)\n--\n\n"
                               "Set the next register number of the scope and its maker."};
PyMethodDef kMixinInit = {"__init__", VELMORA_FN(mixin_init), VELMORA_FASTCALL,
                          "__init__($self, /, *args, **kwargs)\n--\n\n"
                          "Take the timing simulator class; the arguments are ignored."};
PyMethodDef kGetSimulatorClass = {"Simulator", VELMORA_FN(get_simulator_class), METH_O,
                                  "Simulator(kernel, /)\n--\n\nThe timing simulator class of the kernel."};
PyMethodDef kSetSimulatorClass = {"Simulator", VELMORA_FN(set_simulator_class), METH_FASTCALL,
                                  "Simulator(kernel, cls, /)\n--\n\n"
                                  "Set the simulator class; the next read of `simulator` makes a new one."};
PyMethodDef kGetSimulator = {"simulator", VELMORA_FN(get_simulator), METH_O,
                             "simulator(kernel, /)\n--\n\nThe kernel's timing simulator, made on first use."};
PyMethodDef kMakeSimulator = {"_simulator", VELMORA_FN(make_simulator), METH_NOARGS,
                              "_simulator($self, /)\n--\n\n"
                              "The kernel's simulator instance, made from `Simulator` with the kernel when it has "
                              "none."};
PyMethodDef kSimulationInit = {"__init__", VELMORA_FN(simulation_init), VELMORA_FASTCALL,
                               "__init__($self, /, func=None, args=None, kwargs=None, src=None)\n--\n\n"
                               "A kernel that hands its IR list to a timing simulator after every parse."};
PyMethodDef kSimulationClear = {"clear", VELMORA_FN(simulation_clear), METH_NOARGS,
                                "clear($self, /)\n--\n\nClear the kernel's state and reset its simulator."};
PyMethodDef kSimulationParse = {"parse", VELMORA_FN(simulation_parse), METH_NOARGS,
                                "parse($self, /)\n--\n\n"
                                "Compile the kernel, then let the simulator analyse the IR list; return the list."};

}  // namespace

PyMethodDef kCreateScope = {"create_scope", VELMORA_FN(create_scope), METH_NOARGS,
                            "create_scope($self, /)\n--\n\n"
                            "A new scope of this kernel, for compiling a loop or branch body apart."};
PyMethodDef kNoSimulator = {"simulator", VELMORA_FN(no_simulator), METH_O,
                            "simulator(kernel, /)\n--\n\nA plain kernel has no simulator: NotImplementedError."};
PyMethodDef kNoSimulatorClass = {"Simulator", VELMORA_FN(no_simulator), METH_O,
                                 "Simulator(kernel, /)\n--\n\n"
                                 "A plain kernel has no simulator class: NotImplementedError."};

py::object build_mixin(py::module_ &m) {
  py::object mixin = rt::add_class(m, "SimulateMixin",
                                   py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                   "Gives a kernel a timing simulator, reset at every clear.");
  state().mixin_cls = mixin;
  add_init(mixin, &kMixinInit, "self, *args, **kwargs", "self, *args, **kwargs");
  add_property(mixin, "Simulator", &kGetSimulatorClass, &kSetSimulatorClass, m);
  add_property(mixin, "simulator", &kGetSimulator, nullptr, m);
  rt::add_method(mixin, &kMakeSimulator);
  return mixin;
}

void build_scope_classes(py::module_ &m, py::handle kernel_cls) {
  py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(kernel_cls.ptr())));
  auto make = [&](const char *name, py::tuple bases, const char *doc) {
    py::dict ns;
    ns["__module__"] = py::str(kModuleName);
    ns["__qualname__"] = py::str(name);
    ns["__doc__"] = py::str(doc);
    py::object cls = meta(py::str(name), bases, ns);
    m.attr(name) = cls;
    return cls;
  };
  py::object sim = make("SimulationKernel", py::make_tuple(state().mixin_cls, kernel_cls),
                        "A kernel that keeps a timing simulator: reset at every clear, given the IR list after "
                        "every parse.\n\n"
                        "`kernel.simulator.play_with_trig(period, num)[start:stop]` gives the output samples. The "
                        "simulator is a timing model of the kernel's IR: waveform-memory plays give their "
                        "samples; plays from envelope memory, captures and waits give silence for their "
                        "duration; both arms of a branch on a register are walked one after the other (there is "
                        "no model of the judgement); waits last exactly their duration, while the compiled "
                        "program rounds them to whole cycles.");
  state().simulation_cls = sim;
  add_init(sim, &kSimulationInit, "self, func=None, args=None, kwargs=None, src=None",
           "self, func, args, kwargs, src");
  rt::add_method(sim, &kSimulationClear);
  rt::add_method(sim, &kSimulationParse);

  py::object scope = make("ScopeKernel", py::make_tuple(kernel_cls),
                          "A child kernel in which a loop or branch body is compiled: it shares its maker's "
                          "tables, counters and settings and keeps its own IR list.");
  state().scope_cls = scope;
  add_init(scope, &kScopeInit, "self, _kernel", "self, _kernel");
  rt::add_classmethod(scope, &kFromKernel);
  add_property(scope, "frame_idx", &kGetFrameIdx, &kSetFrameIdx, m);
  add_property(scope, "register_idx", &kGetRegisterIdx, &kSetRegisterIdx, m);
}

}  // namespace velmora::bind::kernel
