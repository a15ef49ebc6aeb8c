// The program of one pass run (see pass_program.h).
#include "runtime/ir/pass_program.h"

#include "core/ir/filler_table.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "runtime/ir/ir.h"
#include "runtime/ir/ir_bind.h"
#include "runtime/ir/ir_factory.h"
#include "runtime/ir/ir_mechanism.h"
#include "runtime/py/helpers.h"

namespace velmora::rt {

namespace {

using rules::Make;

// The key is made on first use, since Python strings cannot be created while the library is still
// loading without an interpreter.
PyObject *line_key() {
  static PyObject *const k = key("line");
  return k;
}
PyObject *kernel_key() {
  static PyObject *const k = key("kernel");
  return k;
}

// The IR class a filler record is made of.
Kind kind_of_filler(Make what) { return ir::filler(what).kind; }

// The bound class of a filler's kind (RuntimeError before the IR module loaded).
PyTypeObject *filler_type(Make what) {
  const Kind kind = kind_of_filler(what);
  // The slot for a kind stays null until its class is registered, hence the check before the type
  // is read.
  const Registered *r = mech::by_kind()[static_cast<std::size_t>(kind)];
  if (!r) {
    PyErr_Format(PyExc_RuntimeError, "IR class %s is not loaded (import velmora.orvix._ir first)",
                 std::string(ir::kind_name(kind)).c_str());
    throw py::error_already_set();
  }
  return r->type;
}

}  // namespace

void PassProgram::reserve(std::size_t n) {
  if (n <= objs_.capacity()) return;
  // With capacity 100, asking for 101 reserves 200 and asking for 500 reserves 500. Reserving
  // exactly n each time would move all elements at each small step.
  n = std::max(n, 2 * objs_.capacity());  // still doubling: reserving at every step stays linear
  objs_.reserve(n);
  filler_at_.reserve(n);
}

// Appends to `objs_` and `filler_at_` together, since a handle indexes both; 0 in `filler_at_`
// marks a plain object. The value kNone is never handed out as a handle because it means "no
// object".
PassProgram::Ref PassProgram::hold(PyObject *o) {
  if (objs_.size() >= static_cast<std::size_t>(kNone)) throw std::overflow_error("too many objects in one program");
  objs_.push_back(py::reinterpret_borrow<py::object>(o));
  filler_at_.push_back(0);
  return static_cast<Ref>(objs_.size() - 1);
}

PassProgram::Ref PassProgram::add_filler(const stagerun::Filler &f) {
  // None holds the place until `object` makes the real one. `filler_at_` stores the record's
  // position plus one, so the first filler stores 1 and 0 stays free for "no filler".
  const Ref r = hold(Py_None);
  fillers_.push_back(f);
  fillers_.back().made = kNone;
  filler_at_[r] = static_cast<std::uint32_t>(fillers_.size());
  return r;
}

// `sub_at_` uses the same plus-one scheme and grows only when a group is kept. A second group for
// the same copy replaces the first in its place, so the order in `subs_` does not change.
void PassProgram::keep_sub(Ref copy, List group) {
  if (copy >= sub_at_.size()) sub_at_.resize(std::max<std::size_t>(copy + 1, objs_.size()), 0);
  if (sub_at_[copy] != 0) {
    subs_[sub_at_[copy] - 1].second = std::move(group);
    return;
  }
  subs_.emplace_back(copy, std::move(group));
  sub_at_[copy] = static_cast<std::uint32_t>(subs_.size());
}

void PassProgram::set_filler_cycles(Ref r, std::int64_t cycles) {
  // Once made, the Python object has already taken its width, and changing the record would no
  // longer reach it.
  if (r >= filler_at_.size() || filler_at_[r] == 0 || fillers_[filler_at_[r] - 1].made != kNone)
    throw std::logic_error("only a filler record not made yet takes a new width");
  fillers_[filler_at_[r] - 1].cycles = cycles;
}

// Returns a borrowed pointer owned by the program. A filler is made on the first request and found
// again later: if handle 5 is a filler whose object was held as 9, asking for 5 returns the object
// at 9.
PyObject *PassProgram::object(Ref r) {
  if (r >= objs_.size()) throw std::out_of_range("no such handle in the program");
  if (filler_at_[r] == 0) return objs_[r].ptr();
  if (fillers_[filler_at_[r] - 1].made != kNone) return objs_[fillers_[filler_at_[r] - 1].made].ptr();
  // Copied out first: making the line's or the link's object may grow the tables.
  const stagerun::Filler rec = fillers_[filler_at_[r] - 1];
  // `line_of` and `link` may themselves be fillers, so these calls can recurse and make them
  // first.
  py::object line = rec.line_of == kNone ? py::object() : field(object(rec.line_of), line_key());
  PyObject *link = rec.link == kNone ? nullptr : object(rec.link);
  py::object made = make_filler(rec.what, rec.cycles, line.ptr(), link);
  const Ref m = hold(made.ptr());
  // The record is indexed afresh, because a reference taken before the calls above could point
  // into a table that has since moved.
  fillers_[filler_at_[r] - 1].made = m;
  return objs_[m].ptr();
}

const PassProgram::List *PassProgram::kept_sub(Ref owner) const {
  // Handles beyond the end of `sub_at_` simply have no group. The pointer returned below is valid
  // until `subs_` grows or is cleared.
  if (owner >= sub_at_.size() || sub_at_[owner] == 0) return nullptr;
  return &subs_[sub_at_[owner] - 1].second;
}

static_assert(ir::kFillerCount <= 8, "PassProgram::kRecordClasses holds a slot for every filler class");

std::uint32_t PassProgram::record_cats_[PassProgram::kRecordClasses] = {};

ir::Kind PassProgram::record_kind(rules::Make what) { return kind_of_filler(what); }

// Works out the category bits of a filler's class from its bound type and stores them in a table
// shared by all programs. It throws if the IR module has not been loaded.
std::uint32_t PassProgram::learn_record_bits(rules::Make what) {
  // The bound class of a kind is made once, when the IR module loads, and
  // its category bits are its bases': they never change after.
  const std::uint32_t cats = type_info(filler_type(what)).cats;
  const auto i = static_cast<std::size_t>(what);
  if (i < kRecordClasses) record_cats_[i] = cats;
  return cats;
}

void PassProgram::give_subs() {
  static PyObject *const ir_sub = key("ir_sub");
  // `object` and `objects` may make fillers here, which grows `objs_` but not `subs_`, so the
  // iteration stays valid.
  for (auto &[copy, group] : subs_) {
    if (copy == kNone) continue;  // handed on alone before
    py::list objs = objects(group);
    set_field(object(copy), ir_sub, objs.ptr());
  }
  subs_.clear();
  sub_at_.clear();
}

void PassProgram::give_sub(Ref copy) {
  static PyObject *const ir_sub = key("ir_sub");
  if (copy >= sub_at_.size() || sub_at_[copy] == 0) return;
  const std::size_t at = sub_at_[copy] - 1;
  py::list objs = objects(subs_[at].second);
  // The field is set before the entry is dropped, so a failure leaves the group kept.
  set_field(object(copy), ir_sub, objs.ptr());
  // No longer kept; its place stays, so the rest keep their order with no shifting.
  sub_at_[copy] = 0;
  subs_[at].first = kNone;
  // Swapping with an empty list frees the storage, which a plain clear() would hold on to.
  List().swap(subs_[at].second);
}

py::list PassProgram::objects(const List &list) {
  py::list out(static_cast<py::ssize_t>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    PyObject *o = object(list[i]);
    // PyList_SET_ITEM steals a reference, while `object` gives a borrowed one. A handle listed
    // twice puts the same object in twice.
    Py_INCREF(o);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), o);
  }
  return out;
}

int PassProgram::traverse(visitproc visit, void *arg) const {
  // Visits the references the program owns; made fillers are among them because `object` holds
  // them too.
  for (const py::object &o : objs_) Py_VISIT(o.ptr());
  return 0;
}

void PassProgram::clear() {
  items.clear();
  subs_.clear();
  sub_at_.clear();
  fillers_.clear();
  filler_at_.clear();
  std::vector<py::object> gone;
  // Releasing an object can run Python code that reaches this program again; it then finds empty
  // tables, not half-cleared ones.
  gone.swap(objs_);  // released after the program is consistent again
}

// The line goes one of two ways: an exact int that fits, such as 12, goes into `number`, while
// anything else, such as None or 2**70, is kept in `value` and set unchanged at the end. A null
// `line` leaves both unset.
py::object make_filler(rules::Make what, std::int64_t cycles, PyObject *line, PyObject *link) {
  std::int64_t number = 0;
  PyObject *value = nullptr;  // a line the factory does not take
  if (line) {
    int overflow = 0;
    const long long n = PyLong_CheckExact(line) ? PyLong_AsLongLongAndOverflow(line, &overflow) : -1;
    if (PyLong_CheckExact(line) && !overflow && !(n == -1 && PyErr_Occurred())) {
      number = n;
    } else {
      PyErr_Clear();
      value = line;
    }
  }
  // The class of the filler table's row; only the constructor's arguments differ.
  py::object made;
  switch (what) {
    case Make::delay: made = make_delay(cycles, number); break;
    case Make::jump: made = make_jump(link, number); break;
    case Make::head_wait: {
      // `link` must be given here, as its kernel is copied to the new wait. `cycles` plays no part
      // in this case.
      py::object kernel = field(link, kernel_key());
      py::tuple args = py::make_tuple(ir::kHeadWaitSeconds);  // the head wait's own width
      made = make_ir(kind_of_filler(what), args.ptr());
      set_field(made.ptr(), kernel_key(), kernel.ptr());
      break;
    }
    case Make::nop:
    case Make::wait_ddr:
    case Make::stop: {
      made = make_ir(kind_of_filler(what));  // a class whose constructor takes no argument
      if (number != 0) set_field(made.ptr(), line_key(), pyint(number).ptr());
      break;
    }
  }
  if (value) set_field(made.ptr(), line_key(), value);
  return made;
}

// ---- the carrier object ------------------------------------------------------

namespace {

// A Python object that owns a PassProgram, so the collector can see the references held inside it.
struct Carrier {
  PyObject_HEAD
  PassProgram *program;
};

int carrier_traverse(PyObject *self, visitproc visit, void *arg) {
  // An instance of a heap type owns a reference to its type, which the collector has to be told
  // about.
  Py_VISIT(Py_TYPE(self));
  if (const PassProgram *p = reinterpret_cast<Carrier *>(self)->program) return p->traverse(visit, arg);
  return 0;
}

int carrier_clear(PyObject *self) {
  // Emptied, not freed: a caller may still hold the pointer program_of gave.
  if (PassProgram *p = reinterpret_cast<Carrier *>(self)->program) p->clear();
  return 0;
}

void carrier_dealloc(PyObject *self) {
  // Untracked first, so a collection started by the releases below cannot visit a half-destroyed
  // object. The type is released last, after the memory of its instance.
  PyObject_GC_UnTrack(self);
  PyTypeObject *type = Py_TYPE(self);
  delete reinterpret_cast<Carrier *>(self)->program;
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

PyTypeObject *carrier_type() {
  static PyTypeObject *type = [] {
    static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void *>(carrier_dealloc)},
                                  {Py_tp_traverse, reinterpret_cast<void *>(carrier_traverse)},
                                  {Py_tp_clear, reinterpret_cast<void *>(carrier_clear)},
                                  {Py_tp_doc, const_cast<char *>("The program of one pass run (private).")},
                                  {0, nullptr}};
    // Instantiation from Python is disallowed, so carriers come from program_object, which fills
    // in the pointer.
    static PyType_Spec spec = {"velmora._PassProgram", sizeof(Carrier), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject *t = PyType_FromSpec(&spec);  // kept for the life of the process
    if (!t) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject *>(t);
  }();
  return type;
}

}  // namespace

py::object program_object(std::unique_ptr<PassProgram> program) {
  PyTypeObject *type = carrier_type();
  auto *c = PyObject_GC_New(Carrier, type);
  if (!c) throw py::error_already_set();
  // Ownership moves only once the allocation has succeeded; before that the unique_ptr still frees
  // the program. Tracking follows, because traversal reads this field.
  c->program = program.release();
  PyObject_GC_Track(c);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(c));
}

// Gives null for a null pointer or an object of another type. The program still belongs to the
// carrier, so the pointer must not outlive it.
PassProgram *program_of(PyObject *o) {
  if (!o || Py_TYPE(o) != carrier_type()) return nullptr;
  return reinterpret_cast<Carrier *>(o)->program;
}

}  // namespace velmora::rt
