// The access interface over which pass engines are written: a pure C++ view
// of IR programs (lists of IR objects, their categories, kinds, fields and
// timing members, new filler objects), with no interpreter header in sight.
//
// The runtime library implements it over the interpreter's objects
// (runtime/ir/ir_view.h: rt::PyView); a pass engine in cpp/core/<pass>/ takes a
// `View &` and handles `Obj`, and its binding in cpp/modules/<module>/ makes
// the view and hands the engine the Python list it was given.
//
// Rules of use:
// - `Obj` is a borrowed handle. It stays valid only while something owns the
//   object: a `Ref` the engine holds, or a snapshot it came from. Never keep
//   an `Obj` taken from a mutable list (`list_item` gives a `Ref`) across
//   another call of the view: any call can run the user's Python code (a
//   property, `__index__`, `_pack_cmd`), which may change the list.
// - Every call may fail with an exception (the runtime throws the
//   interpreter's error, already set, as a C++ exception). Engines hold what
//   they own in `Ref`s and leave no half-made result: an exception passes
//   through the engine to the binding, which hands it to Python.
// - Values that C++ cannot represent are not errors of the view: the typed
//   readers say so by their `Read` status (a float where an int is read, an
//   int beyond int64), and the engine decides (raise, or take the generic
//   route through `Ref` values).
// - `exact(o)` tells whether o is an object of the IR module's own class with
//   none of its members replaced at run time; only then may an engine rely
//   on what the class is documented to do without asking (for example, that
//   an IRNop's wait_time is 1). Objects of users' subclasses are read through
//   the view's members, which honour their overrides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/irview/kinds.h"

namespace velmora::irview {

struct Node;         // opaque: an object of the interpreter
using Obj = Node *;  // borrowed

class View;

// An owned reference to an object; released through its view. Move-only.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over one reference to o (which may be null).
  Ref(View &view, Obj o) noexcept : view_(&view), obj_(o) {}
  Ref(Ref &&other) noexcept : view_(other.view_), obj_(std::exchange(other.obj_, nullptr)) {}
  Ref &operator=(Ref &&other) noexcept;
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  ~Ref();

  Obj get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // Gives up ownership: the caller owns the returned reference.
  Obj release() noexcept { return std::exchange(obj_, nullptr); }

 private:
  View *view_ = nullptr;
  Obj obj_ = nullptr;
};

// Field names: the common ones by name, any other through View::field().
enum class Field : std::uint16_t {
  tag, real_wait_time, line, kernel, index_map, ir_sub, irhead, wait_trig, b_width, mode, sim_ir_type, target,
  cmd_idx, width, trig_source, wave_delay, fifo_id, pre_load, envelope, wave, freq, phase, amp,
  count  // first id handed out by View::field()
};

// The timing members, read through the object's class (a user's override
// applies).
enum class Member : std::uint8_t { overhead, wait_time, duration };

// Outcome of a typed read.
enum class Read : std::uint8_t {
  ok,
  missing,       // the object has no such field
  not_int,       // the value is no integer (an int read)
  out_of_range,  // an integer beyond int64
  not_number,    // the value is no real number (a double read)
  not_text,      // the value is no str (a text read)
};

class View {
 public:
  virtual ~View() = default;

  // ---- what an object is (no interpreter call) --------------------------------
  virtual std::uint32_t cats(Obj o) = 0;  // Cat bits; 0 for anything that is no IR object
  virtual Kind kind(Obj o) = 0;           // Kind::none for anything that is no IR object
  virtual bool exact(Obj o) = 0;          // the module's own class, unpatched (see above)
  virtual bool is_none(Obj o) = 0;

  // ---- sequences -------------------------------------------------------------------
  // A snapshot of any sequence (a tuple): its items are borrowed from it and
  // stay valid while the snapshot is held, whatever happens to the sequence.
  virtual Ref snapshot(Obj seq) = 0;
  virtual std::size_t size(Obj snapshot_or_list) = 0;
  // Item i of a snapshot (borrowed; i < size, else an IndexError).
  virtual Obj item(Obj snapshot, std::size_t i) = 0;
  // Item i of a list, owned (the list may change during later calls).
  virtual Ref list_item(Obj list, std::size_t i) = 0;
  virtual void set_list_item(Obj list, std::size_t i, Obj value) = 0;
  virtual Ref new_list(std::size_t reserve = 0) = 0;
  virtual void append(Obj list, Obj value) = 0;

  // ---- fields ----------------------------------------------------------------------
  // The id of any field name (the same name gives the same id).
  virtual Field field(std::string_view name) = 0;
  // The field's value: get raises the interpreter's AttributeError when the
  // field is missing, find returns a null Ref.
  virtual Ref get(Obj o, Field f) = 0;
  virtual Ref find(Obj o, Field f) = 0;
  // Typed reads. An int read takes exact ints as they are and other integers
  // (subclasses, numpy integers) through their __index__; a double read takes
  // ints and floats, and other real numbers through their __float__.
  virtual Read get_int(Obj o, Field f, std::int64_t &out) = 0;
  virtual Read get_double(Obj o, Field f, double &out) = 0;
  virtual Read get_text(Obj o, Field f, std::string &out) = 0;
  virtual void set(Obj o, Field f, Obj value) = 0;
  virtual void set_int(Obj o, Field f, std::int64_t value) = 0;
  virtual void set_double(Obj o, Field f, double value) = 0;
  virtual void set_bool(Obj o, Field f, bool value) = 0;

  // ---- members and values ------------------------------------------------------------
  virtual Ref member(Obj o, Member m) = 0;
  virtual Read member_int(Obj o, Member m, std::int64_t &out) = 0;
  // The object's text, what str(o) gives (an IR object's _check_attr, then _pack_cmd).
  virtual void text(Obj o, std::string &out) = 0;
  // Any value as int64 / double, by the rules of the typed reads.
  virtual Read as_int(Obj value, std::int64_t &out) = 0;
  virtual Read as_double(Obj value, double &out) = 0;
  virtual Ref int_value(std::int64_t value) = 0;
  virtual Ref none() = 0;

  // ---- new objects ---------------------------------------------------------------------
  // Built as the IR classes build them (fresh tag, kernel None), with `line`
  // set when it is not 0; a class patched at run time is called through the
  // interpreter.
  // An object of a class whose constructor takes no positional argument
  // (IRNop, IRStop, IRWaitDDR, IRPlaceholder, IRTimingPlaceholder, ...).
  virtual Ref make(Kind kind, std::int64_t line = 0) = 0;
  // IRDelay of `cycles` cycles (width cycles * 4e-9 s).
  virtual Ref make_delay(std::int64_t cycles, std::int64_t line = 0) = 0;
  // IRJumpImmNormal to `target`.
  virtual Ref make_jump(Obj target, std::int64_t line = 0) = 0;
  // copy.copy(o): the same class, every field holding the same value.
  virtual Ref copy(Obj o) = 0;

  // ---- references ------------------------------------------------------------------------
  virtual void retain(Obj o) noexcept = 0;
  virtual void release(Obj o) noexcept = 0;
  // A new owned reference to a borrowed object.
  Ref own(Obj o) noexcept {
    if (o) retain(o);
    return Ref(*this, o);
  }
};

inline Ref::~Ref() {
  if (obj_) view_->release(obj_);
}
inline Ref &Ref::operator=(Ref &&other) noexcept {
  if (this != &other) {
    if (obj_) view_->release(obj_);
    view_ = other.view_;
    obj_ = std::exchange(other.obj_, nullptr);
  }
  return *this;
}

}  // namespace velmora::irview
