// The data tables of the translators: the envelope samples (normal route),
// the waveform-memory layout (waveform-memory route), and the definitions
// that leave the program without a table of their own.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "modules/_translate/data.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::translate {

namespace {

py::object numpy() {
  static PyObject *np = [] {
    PyObject *m = PyImport_ImportModule("numpy");
    if (!m) throw py::error_already_set();
    return m;  // kept for good
  }();
  return py::reinterpret_borrow<py::object>(np);
}

// The samples of an envelope array as 64-bit floats (their bytes): integer
// and floating samples are converted by value, so every envelope takes one
// float per sample, as its slice in the table says. Samples of another type
// (complex, objects) have no place in the table and are refused.
py::object float_bytes(py::object samples) {
  py::object np = numpy();
  py::object arr = np.attr("asarray")(samples);
  const std::string kind = py::str(arr.attr("dtype").attr("kind"));
  if (kind.size() != 1 || std::string_view("biuf").find(kind[0]) == std::string_view::npos) {
    const std::string name = py::str(arr.attr("dtype"));
    PyErr_Format(PyExc_TypeError, "envelope samples of type %s cannot go into the table of 64-bit floats",
                 name.c_str());
    throw py::error_already_set();
  }
  py::object values = np.attr("ascontiguousarray")(arr, np.attr("float64"));
  PyObject *raw = PyObject_CallMethodNoArgs(values.ptr(), keys().tobytes);
  if (!raw) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(raw);
}

void append(PyObject *list, PyObject *item) {
  if (PyList_Append(list, item) < 0) throw py::error_already_set();
}

// The items of a list split by kind: (those of `kind`, the rest as a list).
std::pair<std::vector<py::object>, py::list> split(PyObject *ir_list, rt::Kind kind) {
  py::object items = rt::snapshot(ir_list);
  std::vector<py::object> found;
  py::list rest;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
    if (rt::kind_of(item) == kind)
      found.push_back(py::reinterpret_borrow<py::object>(item));
    else
      append(rest.ptr(), item);
  }
  return {std::move(found), std::move(rest)};
}

}  // namespace

py::object envelope_samples(const std::vector<py::object> &envelopes) {
  const Keys &k = keys();
  std::vector<Py_ssize_t> lengths;
  std::string bytes;
  for (const py::object &item : envelopes) {
    const Py_ssize_t len = PyObject_Length(item.ptr());
    if (len < 0) throw py::error_already_set();
    py::object raw = float_bytes(rt::field(item.ptr(), k.envelope));
    char *data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(raw.ptr(), &data, &size) < 0) throw py::error_already_set();
    bytes.append(data, static_cast<std::size_t>(size));
    lengths.push_back(len);
  }
  py::object table = numpy().attr("empty")(bytes.size() / 8, numpy().attr("float64"));
  if (!bytes.empty()) {
    Py_buffer view;
    if (PyObject_GetBuffer(table.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) throw py::error_already_set();
    std::memcpy(view.buf, bytes.data(), bytes.size());
    PyBuffer_Release(&view);
  }
  // every slice is written once the table is made
  py::object start = py::int_(0);
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    py::object stop = py::reinterpret_steal<py::object>(PyNumber_Add(start.ptr(), py::int_(lengths[i]).ptr()));
    if (!stop) throw py::error_already_set();
    py::object one = py::int_(1);
    PyObject *s = PySlice_New(start.ptr(), stop.ptr(), one.ptr());
    if (!s) throw py::error_already_set();
    py::object slice = py::reinterpret_steal<py::object>(s);
    rt::set_field(envelopes[i].ptr(), k.envelop_slice, slice.ptr());
    start = stop;
  }
  return table;
}

py::object last_field(const std::vector<py::object> &found, PyObject *field) {
  py::object value = py::list();
  for (const py::object &item : found) value = rt::field(item.ptr(), field);
  return value;
}

py::object waveform_names(const std::vector<py::object> &waveforms, PyObject *b_width) {
  const Keys &k = keys();
  py::list names;
  std::vector<py::object> offsets;
  py::object offset = py::int_(0);
  for (const py::object &item : waveforms) {
    py::object size = rt::attr(rt::field(item.ptr(), k.waveform).ptr(), k.size);
    py::object bytes = py::reinterpret_steal<py::object>(PyNumber_Multiply(size.ptr(), b_width));
    if (!bytes) throw py::error_already_set();
    py::object next = py::reinterpret_steal<py::object>(PyNumber_Add(offset.ptr(), bytes.ptr()));
    if (!next) throw py::error_already_set();
    offsets.push_back(offset);
    append(names.ptr(), rt::field(item.ptr(), k.name).ptr());
    offset = next;
  }
  // the offsets are written once the whole layout is known
  for (std::size_t i = 0; i < waveforms.size(); ++i) rt::set_field(waveforms[i].ptr(), k.offset, offsets[i].ptr());
  return names;
}

py::tuple envelope_table(PyObject *ir_list) {
  auto [envelopes, rest] = split(ir_list, rt::Kind::IREnvelope);
  return py::make_tuple(envelope_samples(envelopes), rest);
}

py::tuple take_out(PyObject *ir_list, rt::Kind kind, PyObject *field) {
  auto [found, rest] = split(ir_list, kind);
  return py::make_tuple(last_field(found, field), rest);
}

py::tuple waveform_layout(PyObject *ir_list, PyObject *b_width) {
  auto [waveforms, rest] = split(ir_list, rt::Kind::IRArbWaveform);
  return py::make_tuple(waveform_names(waveforms, b_width), rest);
}

}  // namespace velmora::bind::translate
