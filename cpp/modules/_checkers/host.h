// The checkers' Host on Python objects: values through ir_access, cycle
// arithmetic in C++ while it stays within 64 bits and through the
// interpreter otherwise, findings appended as error entries; over a snapshot
// of lists here, over a pass program in program_host.h.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "core/checkers/checks.h"
#include "modules/_checkers/ir_access.h"

namespace velmora::bind::checkers {

// Appends [msg, previous, item, next, error_type, error_code] for position
// `index` of `items` to `error`, as the interpreter indexes a list: nothing
// when index is at or past the end.
void append_entry(PyObject *error, std::span<PyObject *const> items, Py_ssize_t index, PyObject *msg, PyObject *error_type,
                  PyObject *code);
// Appends [msg, previous, item, next, error_type, error_code] to `error`.
void append_entry(PyObject *error, PyObject *previous, PyObject *item, PyObject *next, PyObject *msg,
                  PyObject *error_type, PyObject *code);

// The checkers' Host over IR objects and Python values: timing members and
// value limits read from the items, cycle arithmetic, the checker object's
// attributes, findings appended as error entries. Where the item at a
// position of a list comes from is the subclass's.
class ObjectHost : public ck::Host {
 public:
  // `checker` is the checker object (max_ir_number, enable), or null.
  ObjectHost(PyObject *error, PyObject *checker) : error_(error), checker_(checker) {}

  // A message (and code) that replaces the finding's own, for the module
  // functions that take them as arguments.
  void override_message(PyObject *msg, PyObject *code = nullptr) {
    msg_ = msg;
    code_ = code;
  }

  ck::Num wait_time(const ck::ListView &l, std::size_t p) override { return num(wait_time_of(item(l, p))); }
  ck::Num overhead(const ck::ListView &l, std::size_t p) override { return num(overhead_of(item(l, p))); }
  ck::Num irhead(const ck::ListView &l, std::size_t p) override { return num(irhead_of(item(l, p))); }
  ck::Num add(ck::Num a, ck::Num b) override;
  ck::Num sub(ck::Num a, ck::Num b) override;
  bool greater(ck::Num a, ck::Num b) override { return compare(a, b, Py_GT); }
  bool less(ck::Num a, ck::Num b) override { return compare(a, b, Py_LT); }
  bool trunc_less(ck::Num a, std::int64_t limit) override;

  bool play_amp_over(const ck::ListView &l, std::size_t p) override { return checkers::play_amp_over(item(l, p)); }
  bool capture_misaligned(const ck::ListView &l, std::size_t p) override {
    return checkers::capture_misaligned(item(l, p));
  }
  bool frame_freq_over(const ck::ListView &l, std::size_t p) override { return checkers::frame_freq_over(item(l, p)); }
  Envelope envelope(const ck::ListView &l, std::size_t p) override { return envelope_info(item(l, p)); }
  bool count_over_limit(std::int64_t count) override;
  void set_enable() override;
  bool enabled() override;
  void report(ck::Finding f, const ck::ListView &l, std::size_t p) override;
  void report_size(ck::Finding f, const ck::ListView &l, std::size_t p, std::int64_t found) override;
  void report_window(const ck::ListView &l, std::size_t p, ck::Num need) override;

  // A cycle count as a Python object.
  py::object object(ck::Num a);
  // A Python value as a cycle count (plain when it is an int within 64 bits).
  ck::Num num(py::object v);

 protected:
  // The object at `p` of list `l` (borrowed, held while the host lives).
  virtual PyObject *item(const ck::ListView &l, std::size_t p) = 0;

 private:
  bool compare(ck::Num a, ck::Num b, int op);
  // Appends the entry of finding `f` at `p` of `l` with the message `msg`
  // (the override's when one is given).
  void append(ck::Finding f, const ck::ListView &l, std::size_t p, py::object msg);
  PyObject *error_;
  PyObject *checker_;
  PyObject *msg_ = nullptr;
  PyObject *code_ = nullptr;
  py::object limit_;      // max_ir_number, read once per check
  std::vector<py::object> pool_;  // values that only the interpreter computes with
};

// The host over the lists of a Snapshot (the check_ir methods and the module functions).
class CheckersHost final : public ObjectHost {
 public:
  CheckersHost(const Snapshot &snap, PyObject *error, PyObject *checker = nullptr)
      : ObjectHost(error, checker), snap_(snap) {}

  // The timing members, read most often, without the indirect call of item().
  ck::Num wait_time(const ck::ListView &l, std::size_t p) override { return num(wait_time_of(snap_.at(l, p))); }
  ck::Num overhead(const ck::ListView &l, std::size_t p) override { return num(overhead_of(snap_.at(l, p))); }

 protected:
  PyObject *item(const ck::ListView &l, std::size_t p) override { return snap_.at(l, p); }

 private:
  const Snapshot &snap_;
};

}  // namespace velmora::bind::checkers
