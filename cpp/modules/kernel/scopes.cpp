// Scopes (child kernels for loop and branch bodies) and simulating kernels.
//
// A scope shares its maker's tables and settings and keeps its own IR list.
// Its frame and register counters are its maker's: a number handed out in a
// scope is never handed out again by the maker or by another of its scopes.
#include "attribute_names.h"
#include "class_builders.h"
#include "method_records.h"
#include "module_state.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::kernel {
namespace {

// Getter behind both `simulator` and `Simulator` on a kernel without simulation; the error is set
// without a value, so it carries no message.
py::object no_simulator(py::handle) {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

// Looks `from_kernel` up on the scope class, whatever the class of `self`, so a scope can make a
// scope in turn and becomes the parent of the nested one.
py::object create_scope(py::handle self) { return rt::call_method(state().scope_cls, names().from_kernel, self); }

// ---- ScopeKernel ----

py::object scope_init(py::handle self, py::handle parent) {
  // The two-argument form of super: a native function has no enclosing class body from which the
  // short form could take the class.
  py::object sup =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PySuper_Type))(state().scope_cls, self);
  rt::call_method(sup, names().__init__);
  // Set after the base initialiser: with the maker already in place, a counter set by that
  // initialiser would pass through write_counter into the maker as well and upset its numbering.
  rt::set_attr(self, names().parent, parent);
  return py::none();
}

// Makes the scope by calling `cls`, so a subclass gets an instance of its own type, then hands
// over the maker's attribute values one by one. They are the objects read from the parent, not
// copies made here, so a change made inside a shared table shows on both sides.
py::object from_kernel(py::handle cls, py::handle parent) {
  py::object scope = py::reinterpret_borrow<py::object>(cls)(parent);
  const Names &k = names();
  // The two counters in this list go through the scope's properties: the value just read from the
  // maker is written back to it unchanged and also kept in the scope's own dict.
  for (PyObject *attr : {k.name, k.func_args, k.func_kwargs, k.top_src, k.top_node, k.var_symbol, k.frame_symbol,
                         k.frame_idx, k.envelope_symbol, k.register_symbol, k.register_idx})
    rt::set_attr(scope, attr, rt::attr(parent, attr));
  // The one attribute not taken from the maker: instructions added to the scope's list stay out of
  // the maker's.
  rt::set_attr(scope, names().instruction_list, py::list());
  for (PyObject *attr : {k.instr_target_map, k.compile_params, k.pass_params})
    rt::set_attr(scope, attr, rt::attr(parent, attr));
  return scope;
}

// The scope's maker, or nullopt while the scope is its own parent (during
// its construction) or has none yet.
py::object maker_of(PyObject *self) {
  // Reads the instance dict instead of the attribute, so a parent not yet set gives None rather
  // than an AttributeError.
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  py::object d = py::reinterpret_steal<py::object>(dict);
  PyObject *parent = PyDict_GetItemWithError(dict, names().parent);  // borrowed
  if (!parent && PyErr_Occurred()) throw py::error_already_set();
  // A parent stored as None also comes back as None below, so callers need a single test for "no
  // maker".
  if (!parent || parent == self) return py::none();
  return py::reinterpret_borrow<py::object>(parent);
}

// Each scope in a chain asks its maker through the maker's attribute, which for a nested scope
// leads back into these functions. The guard turns a very deep chain, or parents that form a ring,
// into a RecursionError instead of an exhausted C stack. If entering fails the constructor throws,
// so the destructor does not run and enter and leave stay paired.
struct Recursion {
  Recursion() {
    if (Py_EnterRecursiveCall(" while reading a scope's counter")) throw py::error_already_set();
  }
  ~Recursion() { Py_LeaveRecursiveCall(); }
};

// Takes the value straight from the instance dict. The class has a property of the same name,
// which wins over the dict in a normal attribute read, so such a read would come back here without
// end.
py::object own_counter(PyObject *self, PyObject *name) {
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  py::object d = py::reinterpret_steal<py::object>(dict);
  PyObject *v = PyDict_GetItemWithError(dict, name);
  if (!v) {
    // A null result without a pending error means the key is absent; an error already raised by
    // the lookup is kept as it is.
    if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%U'",
                                        Py_TYPE(self)->tp_name, name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

// The topmost maker holds the number that counts. With the maker at 5, a scope reads 5 and writes
// 6; the maker then holds 6, and a second scope of it reads 6, not 5. The scope's own entry may
// lag behind once the maker moves on, which does no harm, as it is read only while there is no
// maker.
py::object read_counter(PyObject *self, PyObject *name) {
  Recursion guard;
  py::object maker = maker_of(self);
  if (maker.is_none()) return own_counter(self, name);
  return rt::attr(maker, name);
}

void write_counter(PyObject *self, PyObject *name, py::handle value) {
  Recursion guard;
  py::object maker = maker_of(self);
  // The maker comes first: if setting it raises, the scope's own entry keeps its former value.
  // When the maker is itself a scope, its setter passes the value further up in the same way.
  if (!maker.is_none()) rt::set_attr(maker, name, value);
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  int rc = PyDict_SetItem(dict, name, value.ptr());
  Py_DECREF(dict);
  if (rc < 0) throw py::error_already_set();
}

py::object get_frame_idx(py::handle self) { return read_counter(self.ptr(), names().frame_idx); }
py::object get_register_idx(py::handle self) { return read_counter(self.ptr(), names().register_idx); }
void set_frame_idx(py::handle self, py::handle value) { write_counter(self.ptr(), names().frame_idx, value); }
void set_register_idx(py::handle self, py::handle value) { write_counter(self.ptr(), names().register_idx, value); }

// ---- SimulateMixin ----

py::object instance_dict(PyObject *self) {
  // Gives a new reference, which the returned object owns; the dict is created if the instance has
  // none yet.
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(dict);
}

// Every argument after self is ignored (the def around it takes any).
py::object mixin_init(const rt::BoundArgs &a) {
  // Writes `_Simulator` directly and not through the `Simulator` property, so a simulator instance
  // already kept is left in place here.
  rt::set_attr(a[0], names()._Simulator, global("WaveTimingSimulator"));
  return py::none();
}

py::object get_simulator_class(py::handle self) { return rt::attr(self, names()._Simulator); }

// Changing the class also drops the kept instance, which was made from the former class;
// make_simulator then builds another at the next read.
void set_simulator_class(py::handle self, py::handle cls) {
  rt::set_attr(self, names()._Simulator, cls);
  py::object d = instance_dict(self.ptr());
  // Deleting a missing key would raise KeyError, so presence is tested first; a negative answer is
  // an error from the test itself.
  int has = PyDict_Contains(d.ptr(), names()._simulator_instance);
  if (has < 0 || (has && PyDict_DelItem(d.ptr(), names()._simulator_instance) < 0)) throw py::error_already_set();
}

// Calls `_simulator` by name on the kernel, so a subclass that overrides that method also changes
// what the property gives.
py::object get_simulator(py::handle self) { return rt::call_method(self, names()._simulator); }

// Makes the simulator at most once per kept entry: a later read returns the same object until
// set_simulator_class removes it.
py::object make_simulator(py::handle self) {
  py::object d = instance_dict(self.ptr());
  PyObject *have = PyDict_GetItemWithError(d.ptr(), names()._simulator_instance);
  if (have) return py::reinterpret_borrow<py::object>(have);
  if (PyErr_Occurred()) throw py::error_already_set();
  py::object sim = rt::attr(self, names().Simulator)(self);
  // Stored only after the constructor has returned, so a failed construction leaves no entry and
  // the next read tries again.
  if (PyDict_SetItem(d.ptr(), names()._simulator_instance, sim.ptr()) < 0) throw py::error_already_set();
  return sim;
}

// ---- SimulationKernel ----

py::object simulation_init(py::handle self, py::handle func, py::handle args, py::handle kwargs, py::handle src) {
  // Both base initialisers are taken from their classes and given `self` explicitly, because they
  // need different arguments: the kernel gets all four, the mixin none.
  rt::attr(state().kernel_cls, names().__init__)(self, func, args, kwargs, src);
  rt::attr(state().mixin_cls, names().__init__)(self);
  // This goes through the property setter, so running the initialiser again on the same kernel
  // also discards the simulator it had.
  rt::set_attr(self, names().Simulator, global("WaveTimingSimulator"));
  return py::none();
}

// Bound to SimulationKernel itself and not to the type of `self`: for a subclass instance, the
// latter would find simulation_clear or simulation_parse again and recurse.
py::object super_of(py::handle self) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PySuper_Type))(state().simulation_cls,
                                                                                       self);
}

// The kernel's own state is cleared before the simulator is reset. Reading `simulator` makes one
// when there is none, so a clear can construct a simulator just to reset it.
py::object simulation_clear(py::handle self) {
  rt::call_method(super_of(self), names().clear);
  rt::call_method(rt::attr(self, names().simulator), names().reset);
  return py::none();
}

py::object simulation_parse(py::handle self) {
  // Lives until the function returns or throws, so it spans both the compile and the analysis.
  rt::CollectorPause pause;
  py::object result = rt::call_method(super_of(self), names().parse);
  // Runs only when the compile has succeeded, since the simulator works on the finished IR list;
  // what `analyze` returns is dropped and the caller gets the compile's result.
  rt::call_method(rt::attr(self, names().simulator), names().analyze);
  return result;
}

// In these texts, as in Python's own signatures, names before a `/` are positional only; `_kernel`
// has no `/` after it and can be given by keyword.
const rt::Signature kScopeInitSig{"__init__", "self, _kernel", "A kernel without source whose parent is `_kernel`."};
const rt::Signature kFromKernelSig{"from_kernel", "$type, /, _kernel",
                                   "A scope of `_kernel`: its tables, counters and settings, and a list of its own."};
const rt::Signature kGetFrameIdxSig{"frame_idx", "scope, /", "The next frame number, shared with the scope's maker."};
const rt::Signature kSetFrameIdxSig{"frame_idx", "scope, value, /",
                                    "Set the next frame number of the scope and its maker."};
const rt::Signature kGetRegisterIdxSig{"register_idx", "scope, /",
                                       "The next register number, shared with the scope's maker."};
const rt::Signature kSetRegisterIdxSig{"register_idx", "scope, value, /",
                                       "Set the next register number of the scope and its maker."};
const rt::Signature kMixinInitSig{"__init__", "self, *args, **kwargs",
                                  "Take the timing simulator class; the arguments are ignored."};
const rt::Signature kGetSimulatorClassSig{"Simulator", "kernel, /", "The timing simulator class of the kernel."};
const rt::Signature kSetSimulatorClassSig{"Simulator", "kernel, cls, /",
                                          "Set the simulator class; the next read of `simulator` makes a new one."};
const rt::Signature kGetSimulatorSig{"simulator", "kernel, /", "The kernel's timing simulator, made on first use."};
const rt::Signature kMakeSimulatorSig{"_simulator", "$self, /",
                                      "The kernel's simulator instance, made from `Simulator` with the kernel when it "
                                      "has none."};
const rt::Signature kSimulationInitSig{"__init__", "self, func=None, args=None, kwargs=None, src=None",
                                       "A kernel that hands its IR list to a timing simulator after every parse."};
const rt::Signature kSimulationClearSig{"clear", "$self, /", "Clear the kernel's state and reset its simulator."};
const rt::Signature kSimulationParseSig{"parse", "$self, /",
                                        "Compile the kernel, then let the simulator analyse the IR list; return the "
                                        "list."};
const rt::Signature kCreateScopeSig{"create_scope", "$self, /",
                                    "A new scope of this kernel, for compiling a loop or branch body apart."};
const rt::Signature kNoSimulatorSig{"simulator", "kernel, /", "A plain kernel has no simulator: NotImplementedError."};
const rt::Signature kNoSimulatorClassSig{"Simulator", "kernel, /",
                                         "A plain kernel has no simulator class: NotImplementedError."};

// Python function objects keep a pointer to their PyMethodDef, so these live at namespace scope
// and are not locals of the builders. Entries made with function_def go to add_python_init or
// add_property below, those made with method_def to add_method or add_classmethod; the two kinds
// are not mixed.
PyMethodDef kScopeInit = rt::function_def<scope_init, kScopeInitSig>();
PyMethodDef kFromKernel = rt::method_def<from_kernel, kFromKernelSig>();
PyMethodDef kGetFrameIdx = rt::function_def<get_frame_idx, kGetFrameIdxSig>();
PyMethodDef kSetFrameIdx = rt::function_def<set_frame_idx, kSetFrameIdxSig>();
PyMethodDef kGetRegisterIdx = rt::function_def<get_register_idx, kGetRegisterIdxSig>();
PyMethodDef kSetRegisterIdx = rt::function_def<set_register_idx, kSetRegisterIdxSig>();
PyMethodDef kMixinInit = rt::function_def<mixin_init, kMixinInitSig>();
PyMethodDef kGetSimulatorClass = rt::function_def<get_simulator_class, kGetSimulatorClassSig>();
PyMethodDef kSetSimulatorClass = rt::function_def<set_simulator_class, kSetSimulatorClassSig>();
PyMethodDef kGetSimulator = rt::function_def<get_simulator, kGetSimulatorSig>();
PyMethodDef kMakeSimulator = rt::method_def<make_simulator, kMakeSimulatorSig>();
PyMethodDef kSimulationInit = rt::function_def<simulation_init, kSimulationInitSig>();
PyMethodDef kSimulationClear = rt::method_def<simulation_clear, kSimulationClearSig>();
PyMethodDef kSimulationParse = rt::method_def<simulation_parse, kSimulationParseSig>();

}  // namespace

// These three stand outside the unnamed namespace so that other sources can attach them to a
// class.
PyMethodDef kCreateScope = rt::method_def<create_scope, kCreateScopeSig>();
PyMethodDef kNoSimulator = rt::function_def<no_simulator, kNoSimulatorSig>();
// Same function as the entry above, but a separate definition, because each one carries its own
// name and doc text.
PyMethodDef kNoSimulatorClass = rt::function_def<no_simulator, kNoSimulatorClassSig>();

// Must run before build_scope_classes, which takes the mixin from the module state as a base
// class.
py::object build_mixin(py::module_ &m) {
  py::object mixin = rt::add_class(m, "SimulateMixin",
                                   py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                   "Gives a kernel a timing simulator, reset at every clear.");
  state().mixin_cls = mixin;
  add_python_init(mixin, &kMixinInit, kMixinInitSig);
  add_property(mixin, "Simulator", &kGetSimulatorClass, &kSetSimulatorClass, m);
  // No setter is passed: the simulator is replaced by setting `Simulator`, not by assigning an
  // instance.
  add_property(mixin, "simulator", &kGetSimulator, nullptr, m);
  rt::add_method(mixin, &kMakeSimulator);
  return mixin;
}

// Creates both subclasses of `kernel_cls` at run time and stores each in the module state, where
// super_of, scope_init and create_scope look them up when called.
void build_scope_classes(py::module_ &m, py::handle kernel_cls) {
  // The kernel class's own metaclass is called, as a class statement deriving from it would do, so
  // the subclasses get whatever that metaclass adds.
  py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(kernel_cls.ptr())));
  auto make = [&](const char *name, py::tuple bases, const char *doc) {
    py::dict ns;
    // Given explicitly, because type creation would otherwise take the module name from the Python
    // frame that happens to be running.
    ns["__module__"] = py::str(kModuleName);
    ns["__qualname__"] = py::str(name);
    ns["__doc__"] = py::str(doc);
    py::object cls = meta(py::str(name), bases, ns);
    m.attr(name) = cls;
    return cls;
  };
  // The mixin stands before the kernel class, so its `Simulator` and `simulator` are found ahead
  // of properties of those names on the kernel.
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
  add_python_init(sim, &kSimulationInit, kSimulationInitSig);
  rt::add_method(sim, &kSimulationClear);
  rt::add_method(sim, &kSimulationParse);

  py::object scope = make("ScopeKernel", py::make_tuple(kernel_cls),
                          "A child kernel in which a loop or branch body is compiled: it shares its maker's "
                          "tables, counters and settings and keeps its own IR list.");
  state().scope_cls = scope;
  add_python_init(scope, &kScopeInit, kScopeInitSig);
  rt::add_classmethod(scope, &kFromKernel);
  // A property with a setter takes precedence over an instance dict entry, so own_counter's values
  // can sit in the dict under the same two names without hiding the shared counters.
  add_property(scope, "frame_idx", &kGetFrameIdx, &kSetFrameIdx, m);
  add_property(scope, "register_idx", &kGetRegisterIdx, &kSetRegisterIdx, m);
}

}  // namespace velmora::bind::kernel
