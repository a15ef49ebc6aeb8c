// Test hooks of the pass access interface: each runs one operation of the
// runtime's view (rt::PyView) or filler factory on the objects it is given.
#include "runtime/py/arg_binder.h"
#include "runtime/ir/ir_factory.h"
#include "runtime/ir/ir_view.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

using namespace velmora::rt;
namespace py = pybind11;
using irview::Read;

namespace {

// Turns a read status into the text that the read hooks return first in their tuple. The switch
// has no default, so a compiler that checks enum switches can point out a status added later
// without a text here.
const char *read_name(Read r) {
  switch (r) {
    case Read::ok: return "ok";
    case Read::missing: return "missing";
    case Read::not_int: return "not_int";
    case Read::out_of_range: return "out_of_range";
    case Read::not_number: return "not_number";
    case Read::not_text: return "not_text";
  }
  // Reached only by a value that matches none of the cases above.
  return "?";
}

// Kind::none is the lookup's answer for an unknown name, so it is turned into a ValueError here
// and never reaches the factory as a kind to make.
irview::Kind kind_named(const std::string &name) {
  irview::Kind k = irview::kind_of_name(name);
  if (k == irview::Kind::none) throw py::value_error("no IR class named " + name);
  return k;
}

// The match is exact and case-sensitive: "duration" is found, "Duration" raises ValueError.
irview::Member member_named(const std::string &name) {
  if (name == "overhead") return irview::Member::overhead;
  if (name == "wait_time") return irview::Member::wait_time;
  if (name == "duration") return irview::Member::duration;
  throw py::value_error("no member named " + name);
}

py::object view_probe(py::handle o) {
  // Each hook builds its own view on the stack, so no view object is carried from one call to the
  // next.
  PyView v;
  irview::Obj h = PyView::obj(o.ptr());
  return py::make_tuple(std::string(irview::kind_name(v.kind(h))), v.cats(h), v.exact(h));
}
py::object view_kinds(py::handle seq) {
  PyView v;
  // The snapshot is held in `snap` for the whole loop, since size() and item() both work on what
  // it holds. It is declared after the view and so is released before it.
  irview::Ref snap = v.snapshot(PyView::obj(seq.ptr()));
  py::list out;
  // The size is taken once, from the snapshot and not from `seq`; an empty one gives an empty
  // list.
  for (std::size_t i = 0, n = v.size(snap.get()); i < n; ++i)
    out.append(std::string(irview::kind_name(v.kind(v.item(snap.get(), i)))));
  return out;
}
// The status tells a real zero from a failed read: a field read as 0 gives ("ok", 0), while a
// missing one gives ("missing", None), although `x` is 0 in both cases.
py::object view_read_int(py::handle o, py::handle name) {
  PyView v;
  std::int64_t x = 0;
  Read r = v.get_int(PyView::obj(o.ptr()), v.field(name.cast<std::string>()), x);
  // Both branches are wrapped in py::object because a conditional needs one common type, and int_
  // and none do not convert to each other.
  return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::int_(x)) : py::object(py::none()));
}
py::object view_read_double(py::handle o, py::handle name) {
  PyView v;
  double x = 0;
  Read r = v.get_double(PyView::obj(o.ptr()), v.field(name.cast<std::string>()), x);
  return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::float_(x)) : py::object(py::none()));
}
// The text passes through a std::string, which py::str decodes as UTF-8 by its length.
py::object view_read_text(py::handle o, py::handle name) {
  PyView v;
  std::string x;
  Read r = v.get_text(PyView::obj(o.ptr()), v.field(name.cast<std::string>()), x);
  return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::str(x)) : py::object(py::none()));
}
// The member name is resolved before the read starts, so an unknown name raises ValueError and is
// not reported as a status.
py::object view_member_int(py::handle o, py::handle member) {
  PyView v;
  std::int64_t x = 0;
  Read r = v.member_int(PyView::obj(o.ptr()), member_named(member.cast<std::string>()), x);
  return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::int_(x)) : py::object(py::none()));
}
// The value is cast to int64 before set_int runs: 2**63 does not fit, so the cast throws and
// nothing is written.
void view_set_int(py::handle o, py::handle name, py::handle value) {
  PyView v;
  v.set_int(PyView::obj(o.ptr()), v.field(name.cast<std::string>()), value.cast<std::int64_t>());
}
py::object view_text(py::handle o) {
  PyView v;
  std::string out;
  v.text(PyView::obj(o.ptr()), out);
  return py::str(out);
}
py::object view_make(py::handle kind, py::handle line) {
  PyView v;
  // Both arguments are converted before make() is entered. C++ leaves their order open, so with a
  // bad kind and a bad line either error may be the one raised.
  return PyView::take(v.make(kind_named(kind.cast<std::string>()), line.cast<std::int64_t>()));
}
py::object view_make_delay(py::handle cycles, py::handle line) {
  PyView v;
  return PyView::take(v.make_delay(cycles.cast<std::int64_t>(), line.cast<std::int64_t>()));
}
// The target is handed on as the object it is, with no check here; only the line is converted.
py::object view_make_jump(py::handle target, py::handle line) {
  PyView v;
  return PyView::take(v.make_jump(PyView::obj(target.ptr()), line.cast<std::int64_t>()));
}
py::object view_copy(py::handle o) {
  PyView v;
  return PyView::take(v.copy(PyView::obj(o.ptr())));
}

const rt::Signature kProbe{"view_probe", "obj", "(kind name, category bits, exact) of an object, as a pass sees it"};
const rt::Signature kKinds{"view_kinds", "seq", "the kind name of every item of a sequence, read from a snapshot"};
const rt::Signature kReadInt{"view_read_int", "obj, name", "(status, int64 value) of a field read as an integer"};
const rt::Signature kReadDouble{"view_read_double", "obj, name",
                                "(status, double value) of a field read as a real number"};
const rt::Signature kReadText{"view_read_text", "obj, name", "(status, text) of a field read as a str"};
const rt::Signature kMemberInt{"view_member_int", "obj, member",
                               "(status, int64 value) of overhead, wait_time or duration"};
const rt::Signature kSetInt{"view_set_int", "obj, name, value", "write an int64 field"};
const rt::Signature kText{"view_text", "obj", "the text of an object, made through the view"};
// The hook casts `line` on every call, so the default of 0 is what lets a caller leave it out.
const rt::Signature kMake{"view_make", "kind, line=0", "a new object of the named IR class (no positional argument)"};
const rt::Signature kMakeDelay{"view_make_delay", "cycles, line=0", "a new IRDelay of the given cycles"};
const rt::Signature kMakeJump{"view_make_jump", "target, line=0", "a new IRJumpImmNormal to target"};
const rt::Signature kCopy{"view_copy", "obj", "copy.copy of an object, made through the view"};

// Each function is paired with its own signature, whose parameter order must match the function's.
// The null entry ends the table, so a new hook goes above it.
PyMethodDef kViewDefs[] = {rt::function_def<view_probe, kProbe>(),
                       rt::function_def<view_kinds, kKinds>(),
                       rt::function_def<view_read_int, kReadInt>(),
                       rt::function_def<view_read_double, kReadDouble>(),
                       rt::function_def<view_read_text, kReadText>(),
                       rt::function_def<view_member_int, kMemberInt>(),
                       rt::function_def<view_set_int, kSetInt>(),
                       rt::function_def<view_text, kText>(),
                       rt::function_def<view_make, kMake>(),
                       rt::function_def<view_make_delay, kMakeDelay>(),
                       rt::function_def<view_make_jump, kMakeJump>(),
                       rt::function_def<view_copy, kCopy>(),
                       {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Stops at the null name. The table has static storage because a Python function object keeps
// pointing to its PyMethodDef.
void bind_ir_view_probe(py::module_ &m) {
  for (PyMethodDef *d = kViewDefs; d->ml_name; ++d) rt::add_function(m, d);
}

}  // namespace velmora::bind::testhooks
