// No line the translator writes holds an operand the assembler refuses: each
// line of a built-in instruction is tried against the assembler's own fields
// (core/assembler/operand_fit.h), and a value out of range is refused here,
// where the instruction still knows its kernel line, in the kernel's report
// ("in kernel NAME, line N, "statement":" and the message): what the value is,
// in the sequencer's unit and in the kernel's, and the range it may take.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/assembler/numbers.h"
#include "core/assembler/operand_fit.h"
#include "core/numeric.h"
#include "modules/_translate/translate.h"
#include "runtime/helpers.h"
#include "runtime/ir.h"

namespace velmora::bind::translate {

namespace {

namespace asmb = velmora::asmb;

enum class Unit { none, cycles, amplitude, bytes };

struct Meaning {
  const char *mnemonic, *name, *what;
  Unit unit;
};

// What an operand is to a physicist (any mnemonic: "*").
constexpr Meaning kMeanings[] = {
    {"witi", "num", "wait", Unit::cycles},
    {"*", "cap_len", "acquisition width", Unit::cycles},
    {"*", "ply_len", "play window of the capture", Unit::cycles},
    {"capi", "delay", "capture delay", Unit::cycles},
    {"capij", "delay", "capture delay", Unit::cycles},
    {"*", "chnl", "channel mask", Unit::none},
    {"*", "amp", "amplitude code", Unit::amplitude},
    {"*", "frame", "frame number", Unit::none},
    {"*", "length", "envelope length", Unit::none},
    {"*", "bias", "bias", Unit::none},
    {"*", "freq", "frequency word", Unit::none},
    {"*", "phase", "phase word", Unit::none},
    {"plyiddr", "addr", "waveform-memory address", Unit::bytes},
    {"lodiddr", "addr", "waveform-memory address", Unit::bytes},
    {"plyi", "addr", "envelope address", Unit::none},
    {"plyic", "addr", "envelope address", Unit::none},
    {"*", "last_page", "bytes of the last waveform-memory page", Unit::bytes},
    {"*", "times", "waveform-memory page count", Unit::none},
    {"plyiddr", "delay", "delay before the waveform-memory play", Unit::cycles},
    {"*", "fifo", "waveform FIFO number", Unit::none},
    {"*", "trig_source", "trigger source", Unit::none},
    {"*", "shot_num", "trigger shot count", Unit::none},
    {"*", "trig_width", "trigger width", Unit::none},
    {"gtsi", "period", "trigger period", Unit::none},
    {"gtsi", "delay", "trigger delay", Unit::none},
    {"*", "ch_choose", "trigger channel mask", Unit::none},
    {"*", "dds_id", "frame channel", Unit::none},
    {"*", "threshold", "judgement threshold", Unit::none},
    {"*", "rot_i", "rotation part", Unit::none},
    {"*", "rot_q", "rotation part", Unit::none},
};

constexpr double kCycleSeconds = 4e-9;
constexpr double kFullScale = 32767.0;

const Meaning *meaning_of(const asmb::OperandMisfit &m) {
  for (const Meaning &x : kMeanings)
    if (m.name == x.name && (std::string_view(x.mnemonic) == "*" || m.mnemonic == x.mnemonic)) return &x;
  return nullptr;
}

// " cycles of 4 ns" and the like, after a number.
const char *unit_text(Unit u) {
  switch (u) {
    case Unit::cycles: return " cycles of 4 ns";
    case Unit::bytes: return " bytes";
    default: return "";
  }
}

// A number of the kernel's unit, to twelve digits ("99.999999972").
std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

// The value in the kernel's unit: "amplitude -2", "100 s"; "" when the
// operand has no other unit than its own.
std::string in_kernel_unit(Unit u, double v, bool with_name = true) {
  switch (u) {
    case Unit::cycles: return short_number(v * kCycleSeconds) + (with_name ? " s" : "");
    case Unit::amplitude: return (with_name ? "amplitude " : "") + short_number(v / kFullScale);
    default: return "";
  }
}

std::string message(const asmb::OperandMisfit &m) {
  const Meaning *meaning = meaning_of(m);
  const Unit unit = meaning ? meaning->unit : Unit::none;
  std::string what = meaning ? meaning->what : "operand '" + m.name + "'";
  std::string s = "the " + what + " " + m.value + unit_text(unit);
  std::int64_t v = 0;
  if (asmb::parse_number(m.value, v) == asmb::NumStatus::ok && unit != Unit::none && unit != Unit::bytes)
    s += " (" + in_kernel_unit(unit, static_cast<double>(v)) + ")";
  s += " is out of range: \"" + m.mnemonic + "\" takes " + num::int_str(m.lo) + " to " + num::int_str(m.hi) +
       unit_text(unit);
  if (unit == Unit::cycles)
    s += " (" + in_kernel_unit(unit, static_cast<double>(m.lo), false) + " to " +
         in_kernel_unit(unit, static_cast<double>(m.hi)) + ")";
  else if (unit == Unit::amplitude)
    s += " (amplitude " + in_kernel_unit(unit, static_cast<double>(m.lo), false) + " to " +
         in_kernel_unit(unit, static_cast<double>(m.hi), false) + ")";
  return s;
}

py::object attr_or_none(PyObject *o, const char *name) {
  PyObject *v = PyObject_GetAttrString(o, name);
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(v);
}

// The statement of the kernel body at `line`, nested ones included: the
// innermost statement that begins on that line, the first in source order.
py::object statement_at(PyObject *stmts, PyObject *line) {
  if (!PyList_Check(stmts)) return py::object();
  py::object snapshot = py::reinterpret_steal<py::object>(PySequence_Tuple(stmts));
  if (!snapshot) throw py::error_already_set();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.ptr()); ++i) {
    PyObject *stmt = PyTuple_GET_ITEM(snapshot.ptr(), i);
    py::object inner;
    for (const char *field : {"body", "orelse", "finalbody", "handlers"}) {
      py::object sub = attr_or_none(stmt, field);
      inner = statement_at(sub.ptr(), line);
      if (inner) break;
    }
    if (inner) return inner;
    py::object lineno = attr_or_none(stmt, "lineno");
    const int same = PyObject_RichCompareBool(lineno.ptr(), line, Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same) return py::reinterpret_borrow<py::object>(stmt);
  }
  return py::object();
}

[[noreturn]] void refuse(PyObject *item, PyObject *kernel, const std::string &msg) {
  PyObject *error = rt::shared().assembly_error;
  py::object line = rt::attr(item, keys().line);
  py::str text(msg);
  py::object raise_error = attr_or_none(kernel, "_raise_error");
  py::object top = attr_or_none(kernel, "top_node");
  if (!raise_error.is_none() && !top.is_none()) {
    py::object body = attr_or_none(top.ptr(), "body");
    py::object node;
    if (PyList_Check(body.ptr()) && PyList_GET_SIZE(body.ptr()) > 0) {
      py::object def = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(body.ptr(), 0));
      py::object def_body = attr_or_none(def.ptr(), "body");
      node = statement_at(def_body.ptr(), line.ptr());
    }
    if (!node) node = py::reinterpret_steal<py::object>(PyObject_CallMethod(kernel, "node_line", "O", item));
    if (!node) throw py::error_already_set();
    py::object r = py::reinterpret_steal<py::object>(
        PyObject_CallFunctionObjArgs(raise_error.ptr(), error, node.ptr(), text.ptr(), nullptr));
    if (!r) throw py::error_already_set();
  }
  PyErr_Format(error, "kernel line %S: %U", line.ptr(), text.ptr());
  throw py::error_already_set();
}

}  // namespace

void check_operands(PyObject *item, std::string_view text, PyObject *kernel) {
  asmb::OperandMisfit m;
  if (asmb::operand_fit(text, m) != asmb::Fit::misfit) return;
  refuse(item, kernel, message(m));
}

}  // namespace velmora::bind::translate
