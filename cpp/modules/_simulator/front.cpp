// The simulator front: the metaclass SimulatorMeta and the plain Python
// classes BaseSimulator and WaveTimingSimulator, made at load time with
// C++ methods. Their instances keep their fields (kernel, actions, kvxc) in
// the instance dict and call their own members through the object, so a
// subclass's overrides take part.
#include "conversions.h"
#include "front.h"
#include "ir_access.h"
#include "sample_view.h"
#include "sequencer_core.h"

namespace velmora::bind::simulator {

namespace {

// Builds the simulator classes by calling their metaclass from C++ and then attaches the methods.
// `analyze` copies the kernel's simulation instructions into `actions` and resets the core with
// that same list, so the list and the core's sequence are one object from then on.
// `play_with_trig` records a trigger train on the core, asks it for a walk and wraps the walk in a
// view that pulls from it when read. `bind_front` has to set the class pointers before an instance
// is made, because the constructor's super call needs them.
PyObject *g_base = nullptr;  // BaseSimulator
PyObject *g_wave = nullptr;  // WaveTimingSimulator

PyObject *k_kernel() { static PyObject *k = rt::key("kernel"); return k; }
PyObject *k_actions() { static PyObject *k = rt::key("actions"); return k; }
PyObject *k_kvxc() { static PyObject *k = rt::key("kvxc"); return k; }
PyObject *k_reset() { static PyObject *k = rt::key("reset"); return k; }
PyObject *k_init() { static PyObject *k = rt::key("__init__"); return k; }
PyObject *k_instruction_list() { static PyObject *k = rt::key("instruction_list"); return k; }
PyObject *k_trig() { static PyObject *k = rt::key("trig"); return k; }
PyObject *k_run() { static PyObject *k = rt::key("run"); return k; }
PyObject *k_append() { static PyObject *k = rt::key("append"); return k; }
PyObject *k_clear() { static PyObject *k = rt::key("clear"); return k; }


// super(cls, self).<name>
py::object super_attr(PyObject *cls, PyObject *self, PyObject *attr) {
  // `cls` must be the class that defines the calling method, not the type of `self`. With the
  // latter, an instance of a subclass would find the same method again and recurse without end.
  py::object sup = steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PySuper_Type), cls, self, nullptr));
  return steal(PyObject_GetAttr(sup.ptr(), attr));
}

// ---- BaseSimulator ----
// The constructors take (kernel, **options): `kernel` by position or by
// name, every other keyword into `options`.
const rt::Signature kBaseInit{"__init__", "$self, /, kernel, **options",
                              "Keep the kernel; the options are accepted and ignored."};
const rt::Signature kBaseReset{"reset", "$self, /", "Forget the analysed program (nothing to do here)."};
const rt::Signature kBaseAnalyze{"analyze", "$self, /", "Collect the kernel's program (nothing to do here)."};

void base_init(py::handle self, const rt::BoundArgs &a) { rt::set_attr(self.ptr(), k_kernel(), a.get(0)); }

// Serves as both `reset` and `analyze` of the base class, so the super call in `wave_reset` has
// something to reach.
void base_nothing(py::handle) {}

// ---- WaveTimingSimulator ----
const rt::Signature kWaveInit{"__init__", "$self, /, kernel, **options",
                              "A simulator of `kernel` with an empty program and its own core."};
const rt::Signature kWaveReset{"reset", "$self, /", "Empty the program and return the core to its start."};
const rt::Signature kWaveAnalyze{
    "analyze", "$self, /",
    "Append the kernel's simulation instructions to the program and return the core to its start."};
const rt::Signature kPlayWithTrig{
    "play_with_trig", "$self, /, period, num",
    "Play the program against `num` triggers `period` samples apart; returns the sample view.\n\n"
    "Units: output samples (the unit of every instruction's duration; 32 samples per 4 ns cycle at 8e9 "
    "samples per second). The simulator is a timing model that walks the kernel's IR, not the compiled "
    "program:\n"
    "- waveform-memory plays give their samples;\n"
    "- plays from envelope memory, captures and waits give silence (zeros) for their duration;\n"
    "- a trigger wait lasts until the next trigger of the train; hardware loops repeat their body;\n"
    "- both arms of a branch on a register are walked, one after the other: there is no model of the "
    "judgement;\n"
    "- waits last exactly their duration, while the compiled program rounds them to whole cycles.\n"
    "The view pulls the walk only as far as it is read, so an endless program can be read in part. Reading "
    "past the last trigger a wait needs raises MissingTriggerError, which says how many triggers to ask for.\n\n"
    "Views share one walk: the position, clock, loop passes and trigger line belong to the simulator, not to "
    "the view. A second play_with_trig does not start again: it lays its triggers after the line's last one "
    "(its first at that trigger's time) and its view goes on where reading the earlier view left the walk "
    "(only silence after a walk that ran to its end). To replay from the start, call reset() then analyze() "
    "(or compile the kernel again with parse()), then play_with_trig."};
const rt::Signature kCaptureWithTrig{"capture_with_trig", "$self, /, period, num",
                                     "Accepted like play_with_trig; a simulated capture produces nothing yet."};

// The base constructor runs first and stores the kernel. The core is made last and receives `self`
// as its simulator, so the two refer to each other and are freed by the garbage collector, not by
// reference counts alone.
void wave_init(py::handle self_h, const rt::BoundArgs &a) {
  PyObject *self = self_h.ptr();
  py::object options = a.varkw();
  py::object init = super_attr(g_wave, self, k_init());
  // The kernel goes on by position even when the caller named it, and the options are passed
  // along, so a class placed between the two in a subclass's resolution order still receives them.
  py::object pos = steal(PyTuple_Pack(1, a.get(0)));
  steal(PyObject_Call(init.ptr(), pos.ptr(), options.ptr()));
  py::object actions = steal(PyList_New(0));
  rt::set_attr(self, k_actions(), actions.ptr());
  // No instruction list is passed, so the core begins with an empty list of its own, and `actions`
  // is not yet its sequence.
  py::object core = steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(core_type), self));
  rt::set_attr(self, k_kvxc(), core.ptr());
}

// The list is emptied before the core is reset, and the order matters: the core rebuilds its jump
// map from its sequence, which after `analyze` is this very list. The other way round, the map
// would keep the old instructions.
void wave_reset(py::handle self_h) {
  PyObject *self = self_h.ptr();
  steal(PyObject_CallNoArgs(super_attr(g_wave, self, k_reset()).ptr()));
  py::object actions = rt::attr(self, k_actions());
  if (PyList_CheckExact(actions.ptr())) {
    // Deletes the items in place. Storing a new list instead would leave the core holding the old
    // program.
    if (PyList_SetSlice(actions.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw_py();
  } else {
    steal(PyObject_CallMethodNoArgs(actions.ptr(), k_clear()));
  }
  py::object core = rt::attr(self, k_kvxc());
  // Called without a sequence, so the core keeps the one it has.
  steal(PyObject_CallMethodNoArgs(core.ptr(), k_reset()));
}

void append_to(PyObject *actions, PyObject *obj) {
  // Only an exact list takes the short path; a list subclass goes through its `append`, so an
  // override is honoured.
  if (PyList_CheckExact(actions)) {
    if (PyList_Append(actions, obj) < 0) throw_py();
    return;
  }
  steal(PyObject_CallMethodOneArg(actions, k_append(), obj));
}

// Adds to the program and does not clear it: analysing a kernel with 3 simulation instructions
// twice, without a reset between, leaves 6 in `actions`.
void wave_analyze(py::handle self_h) {
  PyObject *self = self_h.ptr();
  py::object kernel = rt::attr(self, k_kernel());
  py::object list = rt::attr(kernel.ptr(), k_instruction_list());
  py::object actions = rt::attr(self, k_actions());
  if (PyList_CheckExact(list.ptr())) {
    // the length is read again after every step: the category test may run
    // Python code that changes the list
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
      // Holds the item itself, because the test below may run code that removes it from the list.
      py::object obj = borrow(PyList_GET_ITEM(list.ptr(), i));
      if (ir::is_simulation(obj.ptr())) append_to(actions.ptr(), obj.ptr());
    }
  } else {
    py::object it = steal(PyObject_GetIter(list.ptr()));
    while (PyObject *next = PyIter_Next(it.ptr())) {
      py::object obj = steal(next);
      if (ir::is_simulation(obj.ptr())) append_to(actions.ptr(), obj.ptr());
    }
    // The iterator returns null both at its end and on an error, and only the pending exception
    // tells the two apart.
    if (PyErr_Occurred()) throw_py();
  }
  py::object core = rt::attr(self, k_kvxc());
  // The list is handed over by reference and becomes the core's sequence. This happens after the
  // appends because the reset maps the instructions it finds at that moment.
  steal(PyObject_CallMethodOneArg(core.ptr(), k_reset(), actions.ptr()));
}

// A trigger count or period as a Python int (refused past 64 bits or negative).
py::object trigger_value(py::handle value, const char *name) {
  return steal(PyLong_FromLongLong(trigger_int(value.ptr(), name)));
}

py::object wave_play(py::handle self, py::handle period_arg, py::handle num_arg) {
  // Both values are converted before the core is touched, so a bad `num` leaves no half-set train.
  // An overriding `trig` receives plain integers: a period of 32.9 arrives as 32.
  py::object period = trigger_value(period_arg, "period"), num = trigger_value(num_arg, "num");
  py::object core = rt::attr(self.ptr(), k_kvxc());
  steal(PyObject_CallMethodObjArgs(core.ptr(), k_trig(), period.ptr(), num.ptr(), nullptr));
  // `trig` has only recorded the train at this point; the walk lays it out when it is stepped.
  // Both calls go through the object, so a replaced core or an override takes part.
  py::object walk = steal(PyObject_CallMethodNoArgs(core.ptr(), k_run()));
  return steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(view_type), walk.ptr()));
}

// Converts the arguments only for their errors, so unsuitable values fail just as in `wave_play`.
// The core is not touched and the result is None.
void wave_capture(py::handle, py::handle period, py::handle num) {
  trigger_value(period, "period");
  trigger_value(num, "num");
}

PyMethodDef base_methods[] = {rt::method_def<base_nothing, kBaseReset>(),
                               rt::method_def<base_nothing, kBaseAnalyze>(),
                               {nullptr, nullptr, 0, nullptr}};

PyMethodDef wave_methods[] = {rt::method_def<wave_reset, kWaveReset>(),
                               rt::method_def<wave_analyze, kWaveAnalyze>(),
                               rt::method_def<wave_play, kPlayWithTrig>(),
                               rt::method_def<wave_capture, kCaptureWithTrig>(),
                               {nullptr, nullptr, 0, nullptr}};

py::object make_class(py::handle meta, const char *cls_name, py::tuple bases, const char *doc,
                      py::handle module_name) {
  py::dict ns;
  // Set explicitly because `type` would otherwise take the module name from whichever Python frame
  // is running the import. Pickle finds a class by this name together with `__qualname__`.
  ns["__module__"] = module_name;
  ns["__qualname__"] = cls_name;
  ns["__doc__"] = doc;
  return meta(cls_name, bases, ns);
}

// Constructors stay out of the method tables because they are installed through `rt::add_init`.
// Like the tables, they have static storage, since they are passed by address.
PyMethodDef base_init_def = rt::method_def<base_init, kBaseInit>();
PyMethodDef wave_init_def = rt::method_def<wave_init, kWaveInit>();

void add_methods(py::handle cls, PyMethodDef *defs) {
  // The entry with a null name ends the loop, so a table without it would be read past its end.
  for (PyMethodDef *d = defs; d->ml_name; ++d) rt::add_method(cls, d);
}

}  // namespace

// Each class needs the one before it: the metaclass derives from `type`, the base is made by
// calling the metaclass, and the timing simulator derives from the base.
void bind_front(py::module_ &m) {
  py::object module_name = m.attr("__name__");
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
  py::object meta = make_class(type, "SimulatorMeta", py::make_tuple(type),
                               "The metaclass of simulator classes.", module_name);
  py::object base = make_class(meta, "BaseSimulator", py::tuple(),
                               "The simulator interface: made from a kernel, reset and analysed by it.", module_name);
  add_methods(base, base_methods);
  rt::add_init(base, &base_init_def);
  py::object wave = make_class(meta, "WaveTimingSimulator", py::make_tuple(base),
                               "The timing simulator: plays a kernel's simulation instructions against a train "
                               "of triggers and returns the samples as a lazy view.",
                               module_name);
  add_methods(wave, wave_methods);
  rt::add_init(wave, &wave_init_def);
  // The added references are never released, so the pointers stay valid even if the module's
  // attributes are deleted or replaced.
  g_base = base.inc_ref().ptr();
  g_wave = wave.inc_ref().ptr();
  m.attr("SimulatorMeta") = meta;
  m.attr("BaseSimulator") = base;
  m.attr("WaveTimingSimulator") = wave;
}

}  // namespace velmora::bind::simulator
