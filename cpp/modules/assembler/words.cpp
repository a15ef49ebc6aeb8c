// The field lists (`_raw`) of the built-in rows on instruction objects, and
// packing (`__bytes__`).
#include "core/assembler/encode.h"
#include "core/assembler/pack.h"
#include "modules/assembler/methods.h"

namespace velmora::bind::assembler {

using namespace asmb;

namespace {

// Field-list context on instruction objects and interpreter integers.
struct SlowCtx {
  using Int = py::object;
  py::object self;
  py::list out;

  // Reads the named attribute as it stands. The accessors below pass that raw value to the
  // object's own Python method, which turns it into the number to encode.
  py::object text(Attr a) { return rt::steal(PyObject_GetAttrString(self.ptr(), attr_name(a))); }
  Int reg(Attr a) { return call_method(self, "get_reg_id", text(a)); }
  Int val(Attr a) { return call_method(self, "get_real_value", text(a)); }
  Int cache(Attr a) { return call_method(self, "get_cache_addr", text(a)); }
  Int addr(Attr a) { return call_method(self, "get_abi_addr", text(a)); }
  Int event(Attr a) { return call_method(self, "get_event_id", text(a)); }
  Int k(std::int64_t v) { return pyint(v); }
  Int cconst(Const c) {
    // Indexed by the numeric value of Const, so the order here must follow the order of that enum.
    static const char *const const_names[] = {"op_id", "op_code", "loop_reg", "long_id"};
    return rt::steal(PyObject_GetAttrString(self.ptr(), const_names[static_cast<int>(c)]));
  }
  Int add(const Int &a, const Int &b) { return rt::steal(PyNumber_Add(a.ptr(), b.ptr())); }
  Int mul(const Int &a, std::int64_t m) { return rt::steal(PyNumber_Multiply(a.ptr(), pyint(m).ptr())); }
  Int band(const Int &a, std::uint64_t m) {
    // Built as an unsigned integer so that a mask with bit 63 set stays positive; as a signed
    // value it would turn negative and keep all the higher bits of `a`.
    py::object mo = rt::steal(PyLong_FromUnsignedLongLong(m));
    return rt::steal(PyNumber_And(a.ptr(), mo.ptr()));
  }
  Int bor(const Int &a, const Int &b) { return rt::steal(PyNumber_Or(a.ptr(), b.ptr())); }
  Int shl(const Int &a, int s) { return rt::steal(PyNumber_Lshift(a.ptr(), pyint(s).ptr())); }
  Int shr(const Int &a, int s) { return rt::steal(PyNumber_Rshift(a.ptr(), pyint(s).ptr())); }
  // Compares as Python integers, so a value too large for a C type is still judged rightly: 255
  // passes, 256 fails the second test and -1 the first. An error raised by a comparison is thrown
  // on, not taken as "out of range".
  bool byte_range(const Int &a) {
    int lo = PyObject_RichCompareBool(pyint(0).ptr(), a.ptr(), Py_LE);
    if (lo < 0) throw py::error_already_set();
    if (!lo) return false;
    int hi = PyObject_RichCompareBool(a.ptr(), pyint(255).ptr(), Py_LE);
    if (hi < 0) throw py::error_already_set();
    return hi != 0;
  }
  void emit(const Int &v) { out.append(v); }
  // Appends (abi_count - 1) * len(bytes_fmt) zeros, filling the words after the first: a count of
  // 3 with an 8-letter format adds 16. A count of 1 or less adds nothing, since repeating a list
  // zero or fewer times gives an empty one.
  void pad() {
    py::object count = rt::attr(self, names().abi_count);
    py::object fmt = rt::attr(self, names().bytes_fmt);
    py::object zeros = rt::steal(PyNumber_Multiply(rt::steal(PyNumber_Subtract(count.ptr(), pyint(1).ptr())).ptr(),
                                             pyint(static_cast<long long>(py::len(fmt))).ptr()));
    // [0] * zeros: the interpreter refuses counts it cannot hold (OverflowError,
    // MemoryError) instead of looping over them
    py::list zero;
    zero.append(pyint(0));
    py::object more = rt::steal(PyNumber_Multiply(zero.ptr(), zeros.ptr()));
    // Extends `out` itself; the call also returns a new reference to the same list, which the
    // discarded temporary releases.
    rt::steal(PySequence_InPlaceConcat(out.ptr(), more.ptr()));
  }
  [[noreturn]] void channel_error(const char *mn) {
    py::object ln = rt::attr(self, names().line_num);
    std::string msg = "in line " + utf8(py::str(ln).ptr()) + ": " + mn + " channel mask must be in [0x00, 0xff]";
    raise_syntax(msg);
  }
};

}  // namespace

// `row` must be a valid index into rows(). encode_fields drives the context, whose emit and pad
// collect the fields in c.out, so the list returned is in encoding order.
py::list row_raw(int row, py::object self) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  SlowCtx c{self, py::list()};
  encode_fields(r.enc, r.fixed_op, c);
  return c.out;
}

// ---------------------------------------------------------------- packing


namespace {

// Maps every integer to something the packer can range-check without raising here: values from
// -2^63 to 2^64 - 1 come back exact, larger ones as kHuge and smaller ones as -kHuge. An object
// without `__index__` becomes kNotIntegerValue, while errors other than TypeError propagate.
i128 to_i128(PyObject *v) {
  PyObject *idx = PyNumber_Index(v);
  if (!idx) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return kNotIntegerValue;
  }
  py::object hold = py::reinterpret_steal<py::object>(idx);
  int overflow = 0;
  long long s = PyLong_AsLongLongAndOverflow(idx, &overflow);
  if (!overflow) {
    // -1 is also a legitimate value, so only the error indicator tells a failure from it.
    if (s == -1 && PyErr_Occurred()) throw py::error_already_set();
    return s;
  }
  // Values from 2^63 to 2^64 - 1 overflow the signed read but still fit the unsigned one.
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(idx);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return static_cast<i128>(u);
    PyErr_Clear();
    return kHuge;
  }
  return -kHuge;
}

}  // namespace

py::bytes base_bytes(py::object self) {
  py::object raw = rt::attr(self, names().raw);
  py::object fmt_obj = rt::attr(self, names().bytes_fmt);
  py::object count_obj = rt::attr(self, names().abi_count);
  // a tuple of its own: converting an item (`__index__`) may run code that
  // changes the field list, which must not move what is being read
  PyObject *fields = PyTuple_Check(raw.ptr()) || PyList_Check(raw.ptr()) ? PySequence_Tuple(raw.ptr())
                                                                        : PySequence_Fast(raw.ptr(), "raw must be a sequence");
  if (!fields) throw py::error_already_set();
  py::object seq = py::reinterpret_steal<py::object>(fields);
  // For an iterable that is neither tuple nor list, PySequence_Fast builds a list, and the
  // unchecked PyTuple macros below need a real tuple.
  if (!PyTuple_Check(fields)) {
    PyObject *t = PySequence_Tuple(fields);
    if (!t) throw py::error_already_set();
    seq = py::reinterpret_steal<py::object>(t);
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(seq.ptr());
  std::string fmt = PyUnicode_Check(fmt_obj.ptr()) ? utf8(fmt_obj.ptr()) : std::string("?");
  PyObject *count_idx = PyNumber_Index(count_obj.ptr());
  if (!count_idx) throw py::error_already_set();
  py::object count_hold = py::reinterpret_steal<py::object>(count_idx);
  int overflow = 0;
  long long count = PyLong_AsLongLongAndOverflow(count_idx, &overflow);
  // The native path needs a str format that the packer knows and a sane repeat count. The bound of
  // 2^40 keeps the product below within 64 bits for any format shorter than 2^24 letters.
  if (PyUnicode_Check(fmt_obj.ptr()) && layout_supported(fmt) && !overflow && count >= 0 && count < (1LL << 40)) {
    std::vector<i128> values(static_cast<std::size_t>(n));
    const std::uint64_t expected = static_cast<std::uint64_t>(fmt.size()) * static_cast<std::uint64_t>(count);
    // Items are converted only when the field count fits, for example 16 fields for 8 letters
    // repeated twice. Otherwise no item's `__index__` runs, the values stay zero, and pack_words
    // still receives the true count through values.size().
    if (expected == static_cast<std::uint64_t>(n))
      for (Py_ssize_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = to_i128(PyTuple_GET_ITEM(seq.ptr(), i));
    std::string out, desc;
    out.reserve(static_cast<std::size_t>(n) * 8);
    bool ok = pack_words(fmt, count, values.data(), values.size(), out, desc);
    if (ok) {
      return py::bytes(out.data(), out.size());
    }
    raise_detail(self, " " + desc);
  }
  // any other layout: the interpreter's struct module
  py::object struct_mod = py::module_::import("struct");
  // The format is repeated by Python's own multiplication, so "BH" with a count of 2 becomes
  // "<BHBH". The "<" selects little-endian order with standard sizes and no alignment padding.
  py::object full = py::str("<") + fmt_obj * count_obj;
  try {
    py::tuple args = py::reinterpret_steal<py::tuple>(PySequence_Tuple(seq.ptr()));
    return struct_mod.attr("pack")(full, *args);
  } catch (py::error_already_set &e) {
    // Only struct.error is reworded with the instruction's details; any other exception passes
    // through unchanged.
    if (!e.matches(struct_mod.attr("error"))) throw;
    std::string d = utf8(py::str(e.value()).ptr());
    raise_detail(self, " " + d);
  }
}

}  // namespace velmora::bind::assembler
