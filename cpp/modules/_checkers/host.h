// The checkers' Host on Python objects: values through ir_access, cycle
// arithmetic in C++ while it stays within 64 bits and through the
// interpreter otherwise, findings appended as error entries.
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

class CheckersHost : public ck::Host {
 public:
  // `checker` is the checker object (max_ir_number, enable), or null.
  CheckersHost(const Snapshot &snap, PyObject *error, PyObject *checker = nullptr)
      : snap_(snap), error_(error), checker_(checker) {}

  // A message (and code) that replaces the finding's own, for the module
  // functions that take them as arguments.
  void override_message(PyObject *msg, PyObject *code = nullptr) {
    msg_ = msg;
    code_ = code;
  }

  ck::Num wait_time(const ck::ListView &l, std::size_t p) override { return num(wait_time_of(snap_.at(l, p))); }
  ck::Num overhead(const ck::ListView &l, std::size_t p) override { return num(overhead_of(snap_.at(l, p))); }
  ck::Num irhead(const ck::ListView &l, std::size_t p) override { return num(irhead_of(snap_.at(l, p))); }
  ck::Num add(ck::Num a, ck::Num b) override;
  ck::Num sub(ck::Num a, ck::Num b) override;
  bool greater(ck::Num a, ck::Num b) override { return compare(a, b, Py_GT); }
  bool less(ck::Num a, ck::Num b) override { return compare(a, b, Py_LT); }
  bool trunc_less(ck::Num a, std::int64_t limit) override;

  bool play_amp_over(const ck::ListView &l, std::size_t p) override { return checkers::play_amp_over(snap_.at(l, p)); }
  bool capture_misaligned(const ck::ListView &l, std::size_t p) override {
    return checkers::capture_misaligned(snap_.at(l, p));
  }
  bool frame_freq_over(const ck::ListView &l, std::size_t p) override {
    return checkers::frame_freq_over(snap_.at(l, p));
  }
  Envelope envelope(const ck::ListView &l, std::size_t p) override { return envelope_info(snap_.at(l, p)); }
  bool count_over_limit(std::int64_t count) override;
  void set_enable() override;
  bool enabled() override;
  void report(ck::Finding f, const ck::ListView &l, std::size_t p) override;

  // A cycle count as a Python object.
  py::object object(ck::Num a);
  // A Python value as a cycle count (plain when it is an int within 64 bits).
  ck::Num num(py::object v);

 private:
  bool compare(ck::Num a, ck::Num b, int op);
  const Snapshot &snap_;
  PyObject *error_;
  PyObject *checker_;
  PyObject *msg_ = nullptr;
  PyObject *code_ = nullptr;
  py::object limit_;      // max_ir_number, read once per check
  std::vector<py::object> pool_;  // values that only the interpreter computes with
};

}  // namespace velmora::bind::checkers
