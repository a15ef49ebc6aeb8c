// Private functions of the module for the tests of the checkers over a pass
// program: what the checkers read of an item (a filler record's answers are
// compared with its made object's), and a group list kept by the program as
// the timing rule keeps the groups of its copies.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <vector>
#include <string>

#include "modules/_checkers/program_host.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::checkers {

namespace {

// Turns a null from rt::program_of into a TypeError that names the calling function, so both
// probes can use the program as a plain reference.
rt::PassProgram &program_arg(py::handle carrier, const char *fn) {
  rt::PassProgram *program = rt::program_of(carrier.ptr());
  if (!program) rt::raise(PyExc_TypeError, std::string(fn) + "() needs a pass program");
  return *program;
}

Py_ssize_t index_arg(py::handle v) {
  // An integer too large for Py_ssize_t raises OverflowError here; with a null exception type it
  // would be clamped silently. As -1 is also a valid result, only a pending Python error marks
  // failure.
  const Py_ssize_t i = PyNumber_AsSsize_t(v.ptr(), PyExc_OverflowError);
  if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
  return i;
}

py::object program_item_read(py::handle carrier, py::handle position, py::handle member) {
  rt::PassProgram &program = program_arg(carrier, "_program_item_read");
  const Py_ssize_t p = index_arg(position);
  // The lists are new for each call, so refresh takes the top level as the program has it now.
  // Groups are not read, hence position counts top-level items only.
  ProgramLists lists;
  lists.refresh(program, false);
  if (p < 0 || static_cast<std::size_t>(p) >= lists.prog.top.size())
    rt::raise(PyExc_IndexError, "_program_item_read() position out of range");
  const auto pos = static_cast<std::size_t>(p);
  py::list unused;
  ProgramHost host(program, lists, unused.ptr(), nullptr);
  const ck::ListView top = lists.prog.top_view();
  if (!PyUnicode_Check(member.ptr())) rt::raise(PyExc_TypeError, "_program_item_read() member must be a str");
  const std::string name = py::str(member);
  // Both bit sets were filled by refresh, so reading them makes no object of a filler record.
  if (name == "cats") return py::int_(lists.prog.top[pos].cats);
  if (name == "kinds") return py::int_(lists.prog.top[pos].kinds);
  // The host answers from the filler record where it can and makes the object only otherwise.
  if (name == "wait_time") return host.object(host.wait_time(top, pos));
  if (name == "overhead") return host.object(host.overhead(top, pos));
  if (name == "irhead") return host.object(host.irhead(top, pos));
  rt::raise(PyExc_ValueError, "_program_item_read() member must be cats, kinds, wait_time, overhead or irhead");
}

// Keeps the items of handles `handles` as the group of the top-level item at
// `owner` and takes them out of the top level.
void keep_group(py::handle carrier, py::handle owner, py::handle handles) {
  rt::PassProgram &program = program_arg(carrier, "_keep_group");
  const Py_ssize_t o = index_arg(owner);
  if (o < 0 || static_cast<std::size_t>(o) >= program.items.size())
    rt::raise(PyExc_IndexError, "_keep_group() owner out of range");
  // The owner is held by handle because positions shift below: with items 4, 5, 6, owner 2 and
  // handles (5), the top level becomes 4, 6 and position 2 is gone, while handle 6 still names the
  // owner.
  const rt::PassProgram::Ref owner_ref = program.items[static_cast<std::size_t>(o)];
  // Converting a handle can run a user's __index__, so the loop walks a tuple that such code
  // cannot change.
  py::object snap = rt::snapshot(handles.ptr());
  rt::PassProgram::List group;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snap.ptr()); ++i) {
    const Py_ssize_t h = index_arg(PyTuple_GET_ITEM(snap.ptr(), i));
    // An owner cannot be in its own group. Every handle is checked before the program is changed,
    // so a refused one leaves the top level whole.
    if (h < 0 || static_cast<std::size_t>(h) >= program.handles() || static_cast<rt::PassProgram::Ref>(h) == owner_ref)
      rt::raise(PyExc_IndexError, "_keep_group() handle out of range");
    group.push_back(static_cast<rt::PassProgram::Ref>(h));
  }
  std::vector<bool> grouped(program.handles(), false);
  for (rt::PassProgram::Ref r : group) grouped[r] = true;
  auto &items = program.items;
  // The remaining items keep their order.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](rt::PassProgram::Ref r) { return r < grouped.size() && grouped[r]; }),
              items.end());
  // The group is moved away here, so this comes after the marking that reads it.
  program.keep_sub(owner_ref, std::move(group));
}

const rt::Signature kProgramItemRead{
    "_program_item_read", "program, position, member, /",
    "Private, for the tests: what the checkers read of the top-level item at position of a pass program "
    "(member: cats, kinds, wait_time, overhead or irhead)."};

const rt::Signature kKeepGroup{
    "_keep_group", "program, owner, handles, /",
    "Private, for the tests: keep the items of the given handles as the group of the top-level item at owner, "
    "taken out of the top level."};

// Python's function objects point to their PyMethodDef, so both definitions need static lifetime.
PyMethodDef kProgramItemReadDef = rt::function_def<program_item_read, kProgramItemRead>();
PyMethodDef kKeepGroupDef = rt::function_def<keep_group, kKeepGroup>();

}  // namespace

void bind_program_probes(py::module_ &m) {
  rt::add_function(m, &kProgramItemReadDef);
  rt::add_function(m, &kKeepGroupDef);
}

}  // namespace velmora::bind::checkers
