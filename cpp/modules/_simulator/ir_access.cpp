/*
 * Answers the simulator's questions about IR instruction objects. load() has to run first: it
 * fills one process-wide record with owned references to the IR classes, the flag members and some
 * class descriptors, which the category and class tests below compare against. Flags become a walk
 * role, and durations and loop registers become range-checked integers. Comparing descriptors by
 * identity shows whether a class still has the IR module's own duration and sim_data, which
 * decides whether samples can be left for later or read straight from the wave.
 */
#include "ir_access.h"

#include <limits>

#include "runtime/py/class_lookup.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/ir_read.h"

namespace velmora::bind::simulator::ir {

namespace {

struct Ir {
  PyObject *simulation = nullptr, *jump_imm = nullptr, *wait_points = nullptr, *play_ddr = nullptr;
  // Either may stay null, as load() does not insist on them; facts_of then reports own_play as
  // false for every class.
  PyObject *play_sim_data = nullptr, *play_duration = nullptr;  // IRPlayDDRImm's own members
  PyObject *ndarray = nullptr;
  PyObject *flags[sim::kRoleFlags.size()] = {};  // SimIRType WAIT, BRANCH, LOOP, JUMP, IGNORE
  PyObject *sim_ir_type_class = nullptr;
  PyObject *category_sim_data = nullptr;  // the descriptor SimulationIR.sim_data
  PyObject *wait_duration = nullptr;      // the descriptor IRWaitPoints.duration
};
Ir &ir() {
  static Ir *s = new Ir();  // leaked: lives as long as the process
  return *s;
}

// Each name object below is made on the first call and reused by later reads.
PyObject *k_sim_ir_type() { static PyObject *k = rt::key("sim_ir_type"); return k; }
PyObject *k_duration() { static PyObject *k = rt::key("duration"); return k; }
PyObject *k_sim_data() { static PyObject *k = rt::key("sim_data"); return k; }
PyObject *k_target() { static PyObject *k = rt::key("target"); return k; }
PyObject *k_count() { static PyObject *k = rt::key("count"); return k; }
PyObject *k_loop_reg() { static PyObject *k = rt::key("loop_reg"); return k; }
PyObject *k_kernel() { static PyObject *k = rt::key("kernel"); return k; }
PyObject *k_wave() { static PyObject *k = rt::key("wave"); return k; }
PyObject *k_waveform() { static PyObject *k = rt::key("waveform"); return k; }

namespace rt = velmora::rt;

// isinstance(o, category) by the category bits when they say yes; the
// interpreter's test otherwise (an object may claim another __class__).
bool in_category(PyObject *o, std::uint32_t bit, PyObject *category) {
  if (rt::categories(o) & bit) return true;
  int r = PyObject_IsInstance(o, category);
  if (r < 0) throw_py();
  return r != 0;
}

// What an instruction's class answers for the simulator (worked out for
// every read: a few look-ups along its MRO, no Python code run).
struct TypeFacts {
  bool zeros = false;
  bool builtin_duration = false;
  bool own_play = false;  // IRPlayDDRImm with its own samples and duration
};

std::int64_t as_int64(PyObject *v, const char *what) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (overflow) {
    PyErr_Format(PyExc_OverflowError, "%s %R is out of the simulator's range", what, v);
    throw_py();
  }
  // -1 is a valid value as well as the error marker, so only a pending exception tells a failure
  // apart.
  if (x == -1 && PyErr_Occurred()) throw_py();
  return x;
}

}  // namespace

void load(py::module_ &m) {
  rt::import_ir();
  py::module_ irmod = py::module_::import("velmora.orvix._ir");
  Ir &s = ir();
  for (const char *n : {"IRBase", "SimulationIR", "JumpImmIR", "IRWaitPoints", "IRPlaceholder"})
    m.attr(n) = irmod.attr(n);
  s.simulation = py::object(irmod.attr("SimulationIR")).release().ptr();
  s.jump_imm = py::object(irmod.attr("JumpImmIR")).release().ptr();
  s.wait_points = py::object(irmod.attr("IRWaitPoints")).release().ptr();
  py::object flag_type = irmod.attr("SimulationIR").attr("SimIRType");
  // flag_type gives up its own reference when load() returns, so the stored pointer needs one of
  // its own.
  s.sim_ir_type_class = flag_type.inc_ref().ptr();
  // in the order of the core's kRoleFlags
  const char *names[sim::kRoleFlags.size()] = {"WAIT", "BRANCH", "LOOP", "JUMP", "IGNORE"};
  for (std::size_t i = 0; i < sim::kRoleFlags.size(); ++i) {
    s.flags[i] = py::object(flag_type.attr(names[i])).release().ptr();
    // Roles are found by position in kRoleFlags, so a differing value must stop the import here
    // rather than give instructions the wrong role. PyErr_Clear drops the error a failed
    // conversion leaves, so that only the C++ exception is reported.
    if (PyLong_AsLongLong(s.flags[i]) != sim::kRoleFlags[i].flag) {
      PyErr_Clear();
      throw std::runtime_error("the IR module's SimIRType flags differ from the simulator's");
    }
  }
  s.category_sim_data = rt::class_finds(reinterpret_cast<PyTypeObject *>(s.simulation), k_sim_data());
  s.wait_duration = rt::class_finds(reinterpret_cast<PyTypeObject *>(s.wait_points), k_duration());
  if (!s.category_sim_data || !s.wait_duration) throw std::runtime_error("the IR module lacks sim_data or duration");
  // Owning the descriptors keeps their addresses valid for the identity tests even if the class
  // attribute is replaced later.
  Py_INCREF(s.category_sim_data);
  Py_INCREF(s.wait_duration);
  s.play_ddr = py::object(irmod.attr("IRPlayDDRImm")).release().ptr();
  s.play_sim_data = rt::class_finds(reinterpret_cast<PyTypeObject *>(s.play_ddr), k_sim_data());
  s.play_duration = rt::class_finds(reinterpret_cast<PyTypeObject *>(s.play_ddr), k_duration());
  Py_XINCREF(s.play_sim_data);
  Py_XINCREF(s.play_duration);
  s.ndarray = py::object(py::module_::import("numpy").attr("ndarray")).release().ptr();
}

PyObject *simulation_category() { return ir().simulation; }

sim::Role role(PyObject *instr) {
  py::object t = rt::field(instr, k_sim_ir_type());
  PyObject *v = t.ptr();
  if (PyLong_CheckExact(v) || Py_TYPE(v) == reinterpret_cast<PyTypeObject *>(ir().sim_ir_type_class)) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    // An int past 64 bits is not refused: it falls through to the operator tests below.
    if (!overflow) {
      if (x == -1 && PyErr_Occurred()) throw_py();
      return sim::role_of_flags(x);
    }
  }
  // any other value: the flag tests through its own operators
  return sim::role_by([v](std::size_t i) {
    PyObject *flag = ir().flags[i];
    py::object a = steal(PyNumber_And(v, flag));
    // A flag counts as set only when v & flag equals the whole flag, so a flag of several bits
    // needs all of them.
    int r = PyObject_RichCompareBool(a.ptr(), flag, Py_EQ);
    if (r < 0) throw_py();
    return r != 0;
  });
}

bool is_simulation(PyObject *obj) { return in_category(obj, rt::kSimulation, ir().simulation); }
bool is_immediate_jump(PyObject *obj) { return in_category(obj, rt::kJumpImm, ir().jump_imm); }

// Fields by the runtime's one read rule (runtime/ir/ir_read.h).
py::object target(PyObject *instr) { return rt::field(instr, k_target()); }
py::object count(PyObject *instr) { return rt::field(instr, k_count()); }

int loop_register(PyObject *instr) {
  py::object reg = rt::find_field(instr, k_loop_reg());
  if (!reg) return 0;
  py::object index = steal(PyNumber_Index(reg.ptr()));
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw_py();
  // On overflow n is -1 with no exception set, so the check above lets it pass and the overflow
  // flag has to be tested here.
  if (overflow || !sim::is_loop_register(n)) {
    py::object text = steal(PyObject_Repr(index.ptr()));
    const char *c = PyUnicode_AsUTF8(text.ptr());
    if (!c) throw_py();
    PyErr_SetString(PyExc_ValueError, sim::loop_register_refusal(c).c_str());
    throw_py();
  }
  return static_cast<int>(n);
}

std::int64_t duration(PyObject *instr) {
  // Objects in the IR category are read through the runtime; others by ordinary attribute access,
  // which may run Python code. An exact int is then converted directly, and anything else goes
  // through __index__ first.
  py::object d = rt::categories(instr) & rt::kIR ? rt::duration_of(instr)
                                                 : steal(PyObject_GetAttr(instr, k_duration()));
  if (PyLong_CheckExact(d.ptr())) return as_int64(d.ptr(), "duration");
  py::object i = steal(PyNumber_Index(d.ptr()));
  return as_int64(i.ptr(), "duration");
}

py::object sim_data(PyObject *instr) { return steal(PyObject_CallMethodNoArgs(instr, k_sim_data())); }

// Looks only at the class, never at the instance. A subclass with its own Python sim_data keeps
// builtin_duration but loses zeros; one that makes duration a Python property loses both, because
// zeros also needs a duration that runs no user code.
TypeFacts facts_of(PyTypeObject *t) {
  PyObject *d = rt::class_finds(t, k_duration());
  TypeFacts tf;
  tf.builtin_duration = d && Py_TYPE(d) == &PyGetSetDescr_Type;
  PyObject *sd = rt::class_finds(t, k_sim_data());
  tf.zeros = tf.builtin_duration && sd == ir().category_sim_data;
  // The exact class is required, so subclasses do not qualify even when they override nothing. The
  // closing null tests matter because two missing descriptors would otherwise compare equal.
  tf.own_play = t == reinterpret_cast<PyTypeObject *>(ir().play_ddr) && sd == ir().play_sim_data &&
                d == ir().play_duration && sd && d;
  return tf;
}

bool category_zeros(PyObject *instr) { return facts_of(Py_TYPE(instr)).zeros; }
bool builtin_duration(PyObject *instr) { return facts_of(Py_TYPE(instr)).builtin_duration; }

bool play_samples(PyObject *instr, py::object &samples, std::int64_t &length) {
  if (!facts_of(Py_TYPE(instr)).own_play) return false;
  if (!rt::cpp(instr)) return false;
  // sim_data is the wave's waveform; duration is that array's size
  py::object wave = rt::field(instr, k_wave());
  samples = steal(PyObject_GetAttr(wave.ptr(), k_waveform()));
  // Only an exact ndarray has its size read here; an ndarray subclass could answer size with its
  // own code, so it takes the duration() path below.
  if (Py_TYPE(samples.ptr()) == reinterpret_cast<PyTypeObject *>(ir().ndarray)) {
    static PyObject *const k_size = rt::key("size");
    py::object size = steal(PyObject_GetAttr(samples.ptr(), k_size));
    length = as_int64(size.ptr(), "duration");
    return true;
  }
  length = duration(instr);  // anything else: its size as the member reads it
  return true;
}

py::object make_wait(std::int64_t points, PyObject *kernel) {
  // The parentheses in the format make a one-element tuple; a bare "L" would give an int, which
  // PyObject_Call cannot take as its arguments.
  py::object args = steal(Py_BuildValue("(L)", static_cast<long long>(points)));
  py::object kwargs = steal(PyDict_New());
  if (PyDict_SetItem(kwargs.ptr(), k_kernel(), kernel) < 0) throw_py();
  return steal(PyObject_Call(ir().wait_points, args.ptr(), kwargs.ptr()));
}

bool wait_points_plain() {
  PyTypeObject *t = reinterpret_cast<PyTypeObject *>(ir().wait_points);
  // Looked up anew on each call, so replacing either attribute on the class after load() is
  // noticed.
  return rt::class_finds(t, k_duration()) == ir().wait_duration &&
         rt::class_finds(t, k_sim_data()) == ir().category_sim_data;
}

}  // namespace velmora::bind::simulator::ir
