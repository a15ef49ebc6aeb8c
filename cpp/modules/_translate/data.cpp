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

}  // namespace

py::tuple envelope_table(PyObject *ir_list) {
  const Keys &k = keys();
  py::object items = rt::snapshot(ir_list);
  py::list rest;
  std::vector<PyObject *> envelopes;       // held by `items`
  std::vector<Py_ssize_t> lengths;
  std::string bytes;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
    if (rt::kind_of(item) != rt::Kind::IREnvelope) {
      append(rest.ptr(), item);
      continue;
    }
    const Py_ssize_t len = PyObject_Length(item);
    if (len < 0) throw py::error_already_set();
    py::object raw = float_bytes(rt::field(item, k.envelope));
    char *data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(raw.ptr(), &data, &size) < 0) throw py::error_already_set();
    bytes.append(data, static_cast<std::size_t>(size));
    envelopes.push_back(item);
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
    rt::set_field(envelopes[i], k.envelop_slice, slice.ptr());
    start = stop;
  }
  return py::make_tuple(table, rest);
}

py::tuple take_out(PyObject *ir_list, rt::Kind kind, PyObject *field) {
  py::object items = rt::snapshot(ir_list);
  py::list rest;
  py::object value = py::list();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
    if (rt::kind_of(item) == kind) {
      value = rt::field(item, field);
    } else {
      append(rest.ptr(), item);
    }
  }
  return py::make_tuple(value, rest);
}

py::tuple waveform_layout(PyObject *ir_list, PyObject *b_width) {
  const Keys &k = keys();
  py::object items = rt::snapshot(ir_list);
  py::list names, rest;
  std::vector<std::pair<PyObject *, py::object>> offsets;  // items held by `items`
  py::object offset = py::int_(0);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
    if (rt::kind_of(item) != rt::Kind::IRArbWaveform) {
      append(rest.ptr(), item);
      continue;
    }
    py::object size = rt::attr(rt::field(item, k.waveform).ptr(), k.size);
    py::object bytes = py::reinterpret_steal<py::object>(PyNumber_Multiply(size.ptr(), b_width));
    if (!bytes) throw py::error_already_set();
    py::object next = py::reinterpret_steal<py::object>(PyNumber_Add(offset.ptr(), bytes.ptr()));
    if (!next) throw py::error_already_set();
    offsets.emplace_back(item, offset);
    append(names.ptr(), rt::field(item, k.name).ptr());
    offset = next;
  }
  // the offsets are written once the whole layout is known
  for (auto &[item, off] : offsets) rt::set_field(item, k.offset, off.ptr());
  return py::make_tuple(names, rest);
}

}  // namespace velmora::bind::translate
