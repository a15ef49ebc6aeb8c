/*
 * Turns a Python list of slot numbers into a packed drive or probe word. Both kinds take the same
 * path: the list is copied to a tuple, its length is checked, each value is converted to int64 and
 * held against its slot's maximum, and only then does the core packer write the bytes. A wrong
 * count, type or range ends in struct.error, with slot and byte position named for a bad value.
 */
#include "slot_words.h"

#include "core/cmdforge/words.h"
#include "texts.h"

namespace velmora::bind::cmdforge {

namespace {

const char *kind_text(PyObject *o) { return Py_TYPE(o)->tp_name; }

std::string drive_field_text(int slot) {
  const auto &f = core::drive_field(slot);
  return "drive word slot " + std::to_string(slot) + " (byte" + (f.width > 1 ? "s " : " ") + f.bytes + ")";
}

std::string probe_field_text(int slot) {
  // Slots are two bytes wide and laid out from the end of the word: with 8 slots, slot 0 is bytes
  // 14-15 and slot 7 is bytes 0-1.
  const int b = 2 * (core::kProbeSlots - 1 - slot);
  return "probe word slot s" + std::to_string(slot) + " (bytes " + std::to_string(b) + "-" + std::to_string(b + 1) +
         ")";
}

// One slot value as int64, raising struct.error for a non-integer; values
// beyond int64 are reported as out of range with their text.
template <class RangeFn>
std::int64_t slot_value(PyObject *v, const std::string &field, std::uint64_t max, RangeFn &&range_error) {
  // Owns what __index__ returned, so that iv stays valid until the end of the function, including
  // while its text is made for the range error.
  py::object idx;
  PyObject *iv = v;
  if (!PyLong_Check(v)) {
    if (!PyIndex_Check(v))
      raise(st().struct_error, field + " requires an integer in 0.." + std::to_string(max) + ", got " +
                                   kind_text(v));
    idx = steal(PyNumber_Index(v));
    iv = idx.ptr();
  }
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(iv, &overflow);
  // -1 is also a legitimate result, so only a pending exception marks a failed conversion.
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  // range_error has to throw: on overflow x is just -1, not the caller's number. Both callers pass
  // a lambda around a [[noreturn]] function.
  if (overflow) range_error(str_of(iv));
  return x;
}

}  // namespace

void raise_slot_range_drive(int slot, const std::string &value_text) {
  raise(st().struct_error, drive_field_text(slot) + " requires 0 <= number <= " +
                               std::to_string(core::drive_field(slot).max) + ", got " + value_text);
}

void raise_slot_range_probe(int slot, const std::string &value_text) {
  // The 65535 is literal text while the check uses kProbeSlotMax, so a change to one needs the
  // other.
  raise(st().struct_error, probe_field_text(slot) + " requires 0 <= number <= 65535, got " + value_text);
}

// The slot values are read from a snapshot of the list: a value's __index__
// may change the list itself while the values are converted.
void pack_slot_list_drive(PyObject *list, std::uint8_t *out) {
  py::object items = steal(PySequence_Tuple(list));
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  if (n != core::kDriveSlots)
    raise(st().struct_error, "drive word takes 9 slot values, got " + std::to_string(n));
  // Values are gathered here first, so a bad slot raises before anything is written to out.
  std::int64_t slots[core::kDriveSlots];
  for (int i = 0; i < core::kDriveSlots; ++i) {
    PyObject *v = PyTuple_GET_ITEM(items.ptr(), i);
    slots[i] = slot_value(v, drive_field_text(i), core::drive_field(i).max,
                          [i](const std::string &t) { raise_slot_range_drive(i, t); });
    // The sign is tested before the cast, because -1 as an unsigned 64-bit number is 2^64-1. An
    // int64 value that fails is reported here, a larger one already in slot_value.
    if (slots[i] < 0 || static_cast<std::uint64_t>(slots[i]) > core::drive_field(i).max)
      raise_slot_range_drive(i, std::to_string(slots[i]));
  }
  core::pack_drive(slots, out);
}

void pack_slot_list_probe(PyObject *list, std::uint8_t *out) {
  py::object items = steal(PySequence_Tuple(list));
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  if (n != core::kProbeSlots)
    raise(st().struct_error, "probe word takes 8 slot values, got " + std::to_string(n));
  std::int64_t slots[core::kProbeSlots];
  for (int i = 0; i < core::kProbeSlots; ++i) {
    PyObject *v = PyTuple_GET_ITEM(items.ptr(), i);
    // Unlike the drive word, where each slot has its own maximum, all probe slots share one.
    slots[i] = slot_value(v, probe_field_text(i), core::kProbeSlotMax,
                          [i](const std::string &t) { raise_slot_range_probe(i, t); });
    if (slots[i] < 0 || static_cast<std::uint64_t>(slots[i]) > core::kProbeSlotMax)
      raise_slot_range_probe(i, std::to_string(slots[i]));
  }
  core::pack_probe(slots, out);
}

py::bytes list2bytes_drive(py::handle cmd) {
  // The exact type is demanded only at this entry; pack_slot_list_drive itself would take any
  // iterable.
  rt::require_exact(cmd, &PyList_Type, "cmd", "list");
  std::uint8_t buf[core::kDriveWordBytes];
  pack_slot_list_drive(cmd.ptr(), buf);
  return py::bytes(reinterpret_cast<const char *>(buf), sizeof buf);
}

py::bytes list2bytes_probe(py::handle cmd) {
  rt::require_exact(cmd, &PyList_Type, "cmd", "list");
  std::uint8_t buf[core::kProbeWordBytes];
  pack_slot_list_probe(cmd.ptr(), buf);
  return py::bytes(reinterpret_cast<const char *>(buf), sizeof buf);
}

}  // namespace velmora::bind::cmdforge
