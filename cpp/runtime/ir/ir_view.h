// The runtime's implementation of the pass access interface
// (core/irview/view.h) over the interpreter's objects. A binding makes one
// PyView per call and hands the engine the Python objects it was given:
//
//   rt::PyView view;
//   irview::Ref out = engine::run(view, rt::PyView::obj(ir_list.ptr()));
//   return rt::PyView::take(std::move(out));   // a py::object for Python
//
// Fields are read by the runtime's one read rule (ir_read.h: the instance
// dict of the module's own classes while the class finds nothing of the
// name, the interpreter's protocol for anything else), members by its
// dispatch (C++ members of the module's own classes), with the same results. Every failure throws the interpreter's error (already set) as
// py::error_already_set.
#pragma once

#include "core/irview/view.h"
#include "runtime/ir/ir.h"

namespace velmora::rt {

// The interned name of a field id (for any module that reads fields by id).
VELMORA_RT_API PyObject *field_name(irview::Field f);
// The id of a field name.
VELMORA_RT_API irview::Field field_id(std::string_view name);

class VELMORA_RT_API PyView final : public irview::View {
 public:
  // Handles <-> interpreter objects.
  static irview::Obj obj(PyObject *o) noexcept { return reinterpret_cast<irview::Obj>(o); }
  static PyObject *py(irview::Obj o) noexcept { return reinterpret_cast<PyObject *>(o); }
  // An owned Ref as a py::object (the Ref is emptied).
  static py::object take(irview::Ref &&r) noexcept {
    return py::reinterpret_steal<py::object>(py(r.release()));
  }
  irview::Ref ref(py::object o) noexcept { return irview::Ref(*this, obj(o.release().ptr())); }

  std::uint32_t cats(irview::Obj o) override;
  irview::Kind kind(irview::Obj o) override;
  bool exact(irview::Obj o) override;
  bool is_none(irview::Obj o) override;

  irview::Ref snapshot(irview::Obj seq) override;
  std::size_t size(irview::Obj snapshot_or_list) override;
  irview::Obj item(irview::Obj snapshot, std::size_t i) override;
  irview::Ref list_item(irview::Obj list, std::size_t i) override;
  void set_list_item(irview::Obj list, std::size_t i, irview::Obj value) override;
  irview::Ref new_list(std::size_t reserve) override;
  void append(irview::Obj list, irview::Obj value) override;

  irview::Field field(std::string_view name) override;
  irview::Ref get(irview::Obj o, irview::Field f) override;
  irview::Ref find(irview::Obj o, irview::Field f) override;
  irview::Read get_int(irview::Obj o, irview::Field f, std::int64_t &out) override;
  irview::Read get_double(irview::Obj o, irview::Field f, double &out) override;
  irview::Read get_text(irview::Obj o, irview::Field f, std::string &out) override;
  void set(irview::Obj o, irview::Field f, irview::Obj value) override;
  void set_int(irview::Obj o, irview::Field f, std::int64_t value) override;
  void set_double(irview::Obj o, irview::Field f, double value) override;
  void set_bool(irview::Obj o, irview::Field f, bool value) override;

  irview::Ref member(irview::Obj o, irview::Member m) override;
  irview::Read member_int(irview::Obj o, irview::Member m, std::int64_t &out) override;
  void text(irview::Obj o, std::string &out) override;
  irview::Read as_int(irview::Obj value, std::int64_t &out) override;
  irview::Read as_double(irview::Obj value, double &out) override;
  irview::Ref int_value(std::int64_t value) override;
  irview::Ref none() override;

  irview::Ref make(irview::Kind kind, std::int64_t line) override;
  irview::Ref make_delay(std::int64_t cycles, std::int64_t line) override;
  irview::Ref make_jump(irview::Obj target, std::int64_t line) override;
  irview::Ref copy(irview::Obj o) override;

  void retain(irview::Obj o) noexcept override;
  void release(irview::Obj o) noexcept override;
};

}  // namespace velmora::rt
