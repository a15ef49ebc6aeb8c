// Test hooks of the pass access interface: each runs one operation of the
// runtime's view (rt::PyView) or filler factory on the objects it is given.
#include "runtime/ir_factory.h"
#include "runtime/ir_view.h"

namespace velmora::bind::testhooks {

using namespace velmora::rt;
namespace py = pybind11;
using irview::Read;

namespace {

const char *read_name(Read r) {
  switch (r) {
    case Read::ok: return "ok";
    case Read::missing: return "missing";
    case Read::not_int: return "not_int";
    case Read::out_of_range: return "out_of_range";
    case Read::not_number: return "not_number";
    case Read::not_text: return "not_text";
  }
  return "?";
}

irview::Kind kind_named(const std::string &name) {
  irview::Kind k = irview::kind_of_name(name);
  if (k == irview::Kind::none) throw py::value_error("no IR class named " + name);
  return k;
}

irview::Member member_named(const std::string &name) {
  if (name == "overhead") return irview::Member::overhead;
  if (name == "wait_time") return irview::Member::wait_time;
  if (name == "duration") return irview::Member::duration;
  throw py::value_error("no member named " + name);
}

}  // namespace

void bind_ir_view_probe(py::module_ &m) {
  m.def(
      "view_probe",
      [](py::handle o) {
        PyView v;
        irview::Obj h = PyView::obj(o.ptr());
        return py::make_tuple(std::string(irview::kind_name(v.kind(h))), v.cats(h), v.exact(h));
      },
      py::arg("obj"), "(kind name, category bits, exact) of an object, as a pass sees it");
  m.def(
      "view_kinds",
      [](py::handle seq) {
        PyView v;
        irview::Ref snap = v.snapshot(PyView::obj(seq.ptr()));
        py::list out;
        for (std::size_t i = 0, n = v.size(snap.get()); i < n; ++i)
          out.append(std::string(irview::kind_name(v.kind(v.item(snap.get(), i)))));
        return out;
      },
      py::arg("seq"), "the kind name of every item of a sequence, read from a snapshot");
  m.def(
      "view_read_int",
      [](py::handle o, const std::string &name) {
        PyView v;
        std::int64_t x = 0;
        Read r = v.get_int(PyView::obj(o.ptr()), v.field(name), x);
        return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::int_(x)) : py::object(py::none()));
      },
      py::arg("obj"), py::arg("name"), "(status, int64 value) of a field read as an integer");
  m.def(
      "view_read_double",
      [](py::handle o, const std::string &name) {
        PyView v;
        double x = 0;
        Read r = v.get_double(PyView::obj(o.ptr()), v.field(name), x);
        return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::float_(x)) : py::object(py::none()));
      },
      py::arg("obj"), py::arg("name"), "(status, double value) of a field read as a real number");
  m.def(
      "view_read_text",
      [](py::handle o, const std::string &name) {
        PyView v;
        std::string x;
        Read r = v.get_text(PyView::obj(o.ptr()), v.field(name), x);
        return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::str(x)) : py::object(py::none()));
      },
      py::arg("obj"), py::arg("name"), "(status, text) of a field read as a str");
  m.def(
      "view_member_int",
      [](py::handle o, const std::string &name) {
        PyView v;
        std::int64_t x = 0;
        Read r = v.member_int(PyView::obj(o.ptr()), member_named(name), x);
        return py::make_tuple(read_name(r), r == Read::ok ? py::object(py::int_(x)) : py::object(py::none()));
      },
      py::arg("obj"), py::arg("member"), "(status, int64 value) of overhead, wait_time or duration");
  m.def(
      "view_set_int",
      [](py::handle o, const std::string &name, std::int64_t value) {
        PyView v;
        v.set_int(PyView::obj(o.ptr()), v.field(name), value);
      },
      py::arg("obj"), py::arg("name"), py::arg("value"), "write an int64 field");
  m.def(
      "view_text",
      [](py::handle o) {
        PyView v;
        std::string out;
        v.text(PyView::obj(o.ptr()), out);
        return py::str(out);
      },
      py::arg("obj"), "the text of an object, made through the view");
  m.def(
      "view_make",
      [](const std::string &kind, std::int64_t line) {
        PyView v;
        return PyView::take(v.make(kind_named(kind), line));
      },
      py::arg("kind"), py::arg("line") = 0, "a new object of the named IR class (no positional argument)");
  m.def(
      "view_make_delay",
      [](std::int64_t cycles, std::int64_t line) {
        PyView v;
        return PyView::take(v.make_delay(cycles, line));
      },
      py::arg("cycles"), py::arg("line") = 0, "a new IRDelay of the given cycles");
  m.def(
      "view_make_jump",
      [](py::handle target, std::int64_t line) {
        PyView v;
        return PyView::take(v.make_jump(PyView::obj(target.ptr()), line));
      },
      py::arg("target"), py::arg("line") = 0, "a new IRJumpImmNormal to target");
  m.def(
      "view_copy",
      [](py::handle o) {
        PyView v;
        return PyView::take(v.copy(PyView::obj(o.ptr())));
      },
      py::arg("obj"), "copy.copy of an object, made through the view");
}

}  // namespace velmora::bind::testhooks
