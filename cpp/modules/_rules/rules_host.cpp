// RulesHost: the rule engines' access to IR objects.
#include "rules_host.h"

#include "runtime/ir/kernel_report.h"

#include <climits>

#include "core/ir/filler_table.h"
#include "runtime/ir/cycles.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/ir_factory.h"
#include "runtime/ir/ir_kinds.h"
#include "runtime/ir/pass_program.h"

namespace velmora::bind::rules {

namespace {
// Carries out the rule engines' reads and writes on IR objects, which are Python objects reached
// through handles: hold turns an object into a handle and obj turns a handle back into its object.
// Attribute names and constants come from the one table behind shared(), so init_shared must run
// before the host is used. When reading a count, a zero test or a length fails, the error is
// raised again at the kernel line of the instruction. stagger_wait_time and unstagger work as a
// pair through a mark left on the instruction itself, so a later call can undo an earlier one.
Shared *g_shared = nullptr;

// Gives back a new reference that nobody releases, so the class stays alive as long as the
// process. The error text names a fixed module, so pass that module only.
PyTypeObject *type_attr(PyObject *module, const char *name) {
  PyObject *o = PyObject_GetAttrString(module, name);
  if (!o) throw py::error_already_set();
  if (!PyType_Check(o)) {
    Py_DECREF(o);
    throw py::type_error(std::string("velmora.orvix._ir.") + name + " is not a class");
  }
  return reinterpret_cast<PyTypeObject *>(o);  // kept
}

PyObject *name_of(engine::Count c) {
  const Shared &s = shared();
  switch (c) {
    case engine::Count::wait_time: return s.s_wait_time;
    case engine::Count::overhead: return s.s_overhead;
    case engine::Count::real_wait_time: return s.s_real_wait_time;
    case engine::Count::irhead: return s.s_irhead;
  }
  // Reached only by a value outside the enumerators. A new Count needs its own case above, or it
  // would read and write wait_time.
  return s.s_wait_time;
}

PyObject *name_of(engine::Field f) {
  const Shared &s = shared();
  switch (f) {
    case engine::Field::kernel: return s.s_kernel;
    case engine::Field::tag: return s.s_tag;
    case engine::Field::trig_source: return s.s_trig_source;
    case engine::Field::b_width: return s.s_b_width;
  }
  return s.s_tag;
}

using rt::pyint;
}  // namespace

// Dereferences the table without a check: init_shared must have completed first.
const Shared &shared() { return *g_shared; }

void init_shared() {
  if (g_shared) return;
  rt::import_ir();
  auto *s = new Shared();
  PyObject *m = PyImport_ImportModule("velmora.orvix._ir");
  if (!m) throw py::error_already_set();
  // The reference the import returned is handed to the table and not released.
  s->ir_module = m;
  s->half_pre = reinterpret_cast<PyObject *>(type_attr(m, "HalfPreIR"));
  s->s_wait_time = rt::key("wait_time");
  s->s_overhead = rt::key("overhead");
  s->s_real_wait_time = rt::key("real_wait_time");
  s->s_irhead = rt::key("irhead");
  s->s_line = rt::key("line");
  s->s_width = rt::key("width");
  s->s_kernel = rt::key("kernel");
  s->s_tag = rt::key("tag");
  s->s_trig_source = rt::key("trig_source");
  s->s_b_width = rt::key("b_width");
  s->s_mode = rt::key("mode");
  s->s_ir_sub = rt::key("ir_sub");
  s->s_envelope_slice = rt::key("envelope_slice");
  s->s_enable = rt::key("enable");
  s->s_WAIT_TIME = rt::key("WAIT_TIME");
  s->s_order_ins = rt::key("order_ins");
  s->s_stagger = rt::key("_staggered_wait_time");
  // The order must be that of engine::Handler, because call_handler uses the enum's number as the
  // index into s_handlers.
  const char *handlers[5] = {"append_preir", "append_unfixir", "append_overlapir", "append_fixir",
                             "append_reconstitutionir"};
  for (int i = 0; i < 5; ++i) s->s_handlers[i] = rt::key(handlers[i]);
  s->zero = PyLong_FromLong(0);
  s->one = PyLong_FromLong(1);
  // Set last, so a call that throws part way leaves the pointer null and a later call starts again
  // rather than using a half-filled table.
  g_shared = s;
}

// Appends to `out` without clearing it. List subclasses are accepted; `what` only names the value
// in the error text.
void RulesHost::read_list(PyObject *list, List &out, const char *what) {
  if (!PyList_Check(list)) {
    PyErr_Format(PyExc_TypeError, "%s must be a list, not %.200s", what, Py_TYPE(list)->tp_name);
    throw py::error_already_set();
  }
  // Holding runs no Python code, so the list cannot change under the loop;
  // the size is read again at every step all the same.
  const auto size = static_cast<std::size_t>(PyList_GET_SIZE(list));
  // Counts the handles already there as well: with 10 held and a list of 4, room is made for 14.
  program_->reserve(program_->handles() + size);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) out.push_back(hold(PyList_GET_ITEM(list, i)));
}

py::list RulesHost::to_list(const List &items) const {
  PyObject *l = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!l) throw py::error_already_set();
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject *o = obj(items[i]);
    // PyList_SET_ITEM takes over a reference while obj only lends one, so each item needs its own.
    Py_INCREF(o);
    PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), o);
  }
  return py::reinterpret_steal<py::list>(l);
}

namespace {
// The kinds the rules single out (an object of a user's subclass has the kind
// of the IR class it derives from).
constexpr rt::KindBit kRuleKinds[] = {
    {rt::Kind::IREnvelope, engine::kEnvelope},       {rt::Kind::IRWait, engine::kWait},
    {rt::Kind::IRWaitTrig, engine::kWaitTrig},       {rt::Kind::IRTimingPlaceholder, engine::kTimingPlaceholder},
    {rt::Kind::IRTrigger, engine::kTrigger},         {rt::Kind::IRTriggerConfigure, engine::kTrigger},
    {rt::Kind::IRNop, engine::kNop},                 {rt::Kind::IRDelay, engine::kDelay},
    {rt::Kind::IRWaitDDR, engine::kWaitDDR},         {rt::Kind::IRNativeLoop, engine::kLoop},
};
}  // namespace

// The rules' own bits by kind, made once, as the library loads (a pure table).
const std::array<std::uint32_t, static_cast<std::size_t>(rt::Kind::count)> kRuleBitsByKind = [] {
  // Indexed by the number of the Kind, hence one entry for each value below Kind::count. Both
  // trigger kinds give the same kTrigger bit, so these bits alone do not tell them apart.
  std::array<std::uint32_t, static_cast<std::size_t>(rt::Kind::count)> t{};
  for (std::size_t k = 0; k < t.size(); ++k) t[k] = rt::kind_bits(static_cast<rt::Kind>(k), kRuleKinds);
  return t;
}();

// Decided by the object's Python class, not by its field values.
std::uint32_t RulesHost::bits(Ref r) {
  const rt::TypeInfo &ti = rt::type_info(Py_TYPE(obj(r)));
  return rule_bits(ti.cats, ti.kind);
}

engine::Cycles RulesHost::count_of(PyObject *o, engine::Count c) {
  // The timing members through the runtime's dispatch (the C++ member for the
  // module's own classes, the attribute for an override); fields by the
  // runtime's read rule.
  // A value the kernel gave that only its timing converts (a wait of "100ns")
  // is refused in the kernel's report at the instruction's line.
  try {
    py::object v = c == engine::Count::wait_time  ? rt::wait_time_of(o)
                   : c == engine::Count::overhead ? rt::overhead_of(o)
                                                 : rt::field(o, name_of(c));
    // An overflow is handled inside the outer try on purpose: the Python error made here is then
    // caught below and gains the kernel line too. For example, 2**40 s is about 2.7e20 cycles of 4
    // ns, beyond the 64-bit limit of about 9.2e18.
    try {
      return rt::cycles_of(v.ptr());
    } catch (const std::overflow_error &) {
      // A count past the 64-bit cycle counts the timing takes (a wait of 2**40 s).
      py::object seconds = rt::steal(PyNumber_Multiply(v.ptr(), rt::pyfloat(4e-9).ptr()));
      const char *what = c == engine::Count::wait_time  ? "wait time"
                         : c == engine::Count::overhead ? "overhead"
                         : c == engine::Count::irhead   ? "head time"
                                                        : "real wait time";
      PyErr_Format(PyExc_OverflowError,
                   "the %s %S cycles of 4 ns (%S s) is out of range: the timing of an instruction counts 0 to "
                   "%lld cycles of 4 ns",
                   what, v.ptr(), seconds.ptr(), static_cast<long long>(LLONG_MAX));
      throw py::error_already_set();
    }
  } catch (py::error_already_set &e) {
    // Must throw, since no value is returned after it.
    rt::rethrow_at_kernel_line(nullptr, o, e);
  }
}

engine::Cycles RulesHost::count(Ref r, engine::Count c) { return count_of(obj(r), c); }

// The value read gets a handle in the program's tables; field_is_none answers the commonest
// question about a field without one.
Ref RulesHost::get(Ref r, engine::Field f) { return hold(rt::field(obj(r), name_of(f))); }

bool RulesHost::field_is_none(Ref r, engine::Field f) {
  // The same read as get's; the value is dropped at once (a None is None whoever holds it).
  return rt::field(obj(r), name_of(f)).ptr() == Py_None;
}

bool RulesHost::wait_is_zero(Ref r) {
  try {
    py::object v = rt::wait_time_of(obj(r));
    // Python equality on the value as it stands, with no conversion to cycles, so 0 and 0.0 both
    // answer true.
    int eq = PyObject_RichCompareBool(v.ptr(), shared().zero, Py_EQ);
    check(eq >= 0);
    return eq == 1;
  } catch (py::error_already_set &e) {
    rt::rethrow_at_kernel_line(nullptr, obj(r), e);
  }
}

std::int64_t RulesHost::length(Ref r) {
  // An envelope's samples are taken as the kernel gave them and first counted
  // here: samples with no count (a text, a number) are refused at its line.
  try {
    Py_ssize_t n = PyObject_Length(obj(r));
    // A negative length means Python has set an error. Throwing it inside the try lets the handler
    // below add the line.
    check(n >= 0);
    return n;
  } catch (py::error_already_set &e) {
    rt::rethrow_at_kernel_line(nullptr, obj(r), e);
  }
}

// Returns the owner's own list, not a copy: fill_sub relies on this to change the group in place.
py::object RulesHost::sub_list(Ref owner) {
  py::object l = rt::field(obj(owner), shared().s_ir_sub);
  if (!PyList_Check(l.ptr())) {
    PyErr_Format(PyExc_TypeError, "ir_sub of %.200s must be a list, not %.200s", Py_TYPE(obj(owner))->tp_name,
                 Py_TYPE(l.ptr())->tp_name);
    throw py::error_already_set();
  }
  return l;
}

// Appends handles to `out`; later changes to `out` do not reach the owner's list.
void RulesHost::sub(Ref owner, List &out) {
  py::object l = sub_list(owner);
  read_list(l.ptr(), out, "ir_sub");
}

// Read from the class at every call, so a changed WAIT_TIME takes effect at once.
engine::Cycles RulesHost::half_pre_step() {
  py::object v = steal(PyObject_GetAttr(shared().half_pre, shared().s_WAIT_TIME));
  return rt::cycles_of(v.ptr());
}

void RulesHost::set_count(Ref r, engine::Count c, engine::Cycles v) {
  rt::set_field(obj(r), name_of(c), rt::py_cycles(v).ptr());
}

// The cycle count is not stored as such: ir::delay_width turns it into the delay's width, kept as
// a Python float.
void RulesHost::set_delay_cycles(Ref delay, std::int64_t cycles) {
  py::object width = steal(PyFloat_FromDouble(ir::delay_width(cycles)));
  rt::set_field(obj(delay), shared().s_width, width.ptr());
}

// Always ends in an exception, so a caller can rely on nothing after it being run.
void RulesHost::refuse_count(Ref item, const char *what, engine::Cycles value) {
  py::object number = rt::py_cycles(value);
  py::object line = rt::field(obj(item), shared().s_line);
  py::object name = steal(PyType_GetName(Py_TYPE(obj(item))));
  PyErr_Format(PyExc_TypeError,
               "%S on line %S: its %s would last %R cycles; filler takes a whole number of 4 ns cycles, so "
               "the instruction's timing (wait_time, overhead, trig_align_time) must give whole cycles",
               name.ptr(), line.ptr(), what, number.ptr());
  throw py::error_already_set();
}

namespace {
// The (before, after) pair a staggering leaves on an instruction, or null.
py::object stagger_mark(PyObject *o) {
  py::object m = rt::find_field(o, shared().s_stagger);
  if (!m) return py::object();
  // Any other shape counts as no mark, which is what lets the callers read items 0 and 1 without a
  // size check.
  if (!PyTuple_CheckExact(m.ptr()) || PyTuple_GET_SIZE(m.ptr()) != 2) return py::object();
  return m;
}

// Compares by Python equality, so 1 and 1.0 are the same; a comparison that raises is passed on as
// the error.
bool same_value(PyObject *a, PyObject *b) {
  int eq = PyObject_RichCompareBool(a, b, Py_EQ);
  check(eq >= 0);
  return eq == 1;
}
}  // namespace

bool RulesHost::equal(Ref a, Ref b) { return same_value(obj(a), obj(b)); }

// Keeps the wait time from before the first staggering. From 10 to 7 the mark is (10, 7);
// staggering again to 5 finds 7 still in place and leaves (10, 5). Had something else set 8 in
// between, 8 would be the new starting point and the mark (8, 5).
bool RulesHost::stagger_wait_time(Ref r, engine::Cycles v) {
  PyObject *o = obj(r);
  py::object now = rt::wait_time_of(o);
  py::object before = now;
  py::object mark = stagger_mark(o);
  if (mark && same_value(PyTuple_GET_ITEM(mark.ptr(), 1), now.ptr()))
    before = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(mark.ptr(), 0));
  py::object value = rt::py_cycles(v);
  if (PyObject_SetAttr(o, shared().s_wait_time, value.ptr()) < 0) {
    // An AttributeError means this instruction's wait time cannot be set: the answer is false and
    // any earlier mark stays as it was. Other errors go on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
  }
  py::tuple pair = py::make_tuple(before, value);
  // Written only after the wait time was set, so the mark never describes a change that did not
  // happen.
  rt::set_field(o, shared().s_stagger, pair.ptr());
  return true;
}

// Undoes a staggering only if its value is still there: with the mark (10, 5), a wait time of 5
// goes back to 10, while an 8 set since then is kept.
void RulesHost::unstagger(Ref r) {
  PyObject *o = obj(r);
  py::object mark = stagger_mark(o);
  if (!mark) return;
  py::object now = rt::wait_time_of(o);
  if (same_value(PyTuple_GET_ITEM(mark.ptr(), 1), now.ptr()))
    check(PyObject_SetAttr(o, shared().s_wait_time, PyTuple_GET_ITEM(mark.ptr(), 0)) == 0);
  // The mark goes in both cases, so a later staggering starts from the current wait time.
  check(PyObject_DelAttr(o, shared().s_stagger) == 0);
}

// Stores the object itself, without converting it to cycles. Unlike stagger_wait_time, a wait time
// that cannot be set raises here.
void RulesHost::set_wait_time_value(Ref r, Ref value) {
  check(PyObject_SetAttr(obj(r), shared().s_wait_time, obj(value)) == 0);
}

void RulesHost::set(Ref r, engine::Field f, Ref value) {
  // kNone has no object to look up, so it is replaced here: a cleared trig_source becomes 0, any
  // other field None.
  PyObject *v = value != engine::kNone ? obj(value) : (f == engine::Field::trig_source ? shared().zero : Py_None);
  rt::set_field(obj(r), name_of(f), v);
}

// The step is written out as 1: 0 and 100 give slice(0, 100, 1).
void RulesHost::set_envelope_slice(Ref r, std::int64_t start, std::int64_t stop) {
  py::object a = pyint(start), b = pyint(stop);
  py::object sl = steal(PySlice_New(a.ptr(), b.ptr(), shared().one));
  rt::set_field(obj(r), shared().s_envelope_slice, sl.ptr());
}

void RulesHost::mark_trigger_start(Ref play) {
  py::object mode = rt::field(obj(play), shared().s_mode);
  // Sets the lowest bit and keeps the rest: mode 4 becomes 5, and 5 stays 5, so marking twice does
  // no harm.
  py::object marked = steal(PyNumber_Or(mode.ptr(), shared().one));
  rt::set_field(obj(play), shared().s_mode, marked.ptr());
}

void RulesHost::fill_sub(Ref owner, const List &items) {
  py::object l = sub_list(owner);
  py::list fresh = to_list(items);
  // Replaces the whole contents while the list object stays the same, so whoever else holds that
  // list sees the new group. The end index is clipped to the list's length.
  check(PyList_SetSlice(l.ptr(), 0, PY_SSIZE_T_MAX, fresh.ptr()) == 0);
}

// Puts a new list on the owner instead of changing the old one, so another holder of the old list
// keeps its group as it was.
void RulesHost::new_sub(Ref owner, const List &items) {
  py::list fresh = to_list(items);
  rt::set_field(obj(owner), shared().s_ir_sub, fresh.ptr());
}

Ref RulesHost::copy_owner(Ref owner) { return hold(rt::copy_ir(obj(owner))); }

// For kNone the result is an empty object, whose null pointer tells make_filler that there is no
// line.
py::object RulesHost::line_of(Ref item) {
  return item == engine::kNone ? py::object() : rt::field(obj(item), shared().s_line);
}

Ref RulesHost::make(engine::Make what, Ref line_from, std::int64_t cycles, Ref link) {
  py::object line = line_of(line_from);
  return hold(rt::make_filler(what, cycles, line.ptr(), link == engine::kNone ? nullptr : obj(link)));
}

// When n is zero or less nothing is appended, though the line is still read.
void RulesHost::make_nops(std::int64_t n, Ref line_from, List &out) {
  py::object line = line_of(line_from);  // read once for all of them
  for (std::int64_t i = 0; i < n; ++i)
    out.push_back(hold(rt::make_filler(engine::Make::nop, 0, line.ptr(), nullptr)));
}

void RulesHost::call_handler(engine::Handler h, Ref item, List &out) {
  // Looked up by name on the rule object, so a user's override of the handler is the one that
  // runs.
  py::object res = steal(PyObject_CallMethodOneArg(rule_, shared().s_handlers[static_cast<int>(h)], obj(item)));
  // The result is any iterable; a snapshot first, so that nothing it does
  // while iterating can reach a list we read.
  py::object items = steal(PySequence_Tuple(res.ptr()));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) out.push_back(hold(PyTuple_GET_ITEM(items.ptr(), i)));
}

void RulesHost::set_enable() { check(PyObject_SetAttr(rule_, shared().s_enable, Py_True) == 0); }

// Takes the truth value of whatever enable holds. A rule without the attribute raises here rather
// than counting as disabled.
bool RulesHost::enabled() {
  py::object v = steal(PyObject_GetAttr(rule_, shared().s_enable));
  int t = PyObject_IsTrue(v.ptr());
  check(t >= 0);
  return t == 1;
}

}  // namespace velmora::bind::rules
