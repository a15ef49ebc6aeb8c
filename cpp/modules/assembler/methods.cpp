// Methods of the instruction objects: construction, the resolvers, the
// field lists of the built-in classes and packing. These serve instruction
// objects (Abi.parse, user classes, changed classes); Abi.compile packs the
// built-in statements in the core without them.
#include <cstring>

#include "core/assembler/encode.h"
#include "core/assembler/numbers.h"
#include "core/assembler/pack.h"
#include "modules/assembler/state.h"

namespace velmora::asmbind {

using namespace asmb;

namespace {

// Calls by name through the object, so a class that overrides a resolver in Python has its version
// used during packing as well.
py::object call_method(py::handle self, const char *name, py::handle arg) {
  PyObject *r = PyObject_CallMethod(self.ptr(), name, "O", arg.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object pyint(long long v) { return py::reinterpret_steal<py::object>(PyLong_FromLongLong(v)); }

// Puts the object's prefix before the detail and raises the syntax error. The details begin with a
// space because they are appended directly.
[[noreturn]] void raise_detail(py::handle self, const std::string &detail) {
  py::str prefix = object_prefix(self);
  py::str full = py::reinterpret_steal<py::str>(PyUnicode_Concat(prefix.ptr(), make_str(detail).ptr()));
  if (!full) throw py::error_already_set();
  raise_syntax(full.ptr());
}

std::string text_of(py::handle t) {
  if (!PyUnicode_Check(t.ptr())) {
    PyErr_Format(PyExc_TypeError, "operand text must be str, not %.200s", Py_TYPE(t.ptr())->tp_name);
    throw py::error_already_set();
  }
  return utf8(t.ptr());
}

// int(text, base) by the interpreter; null on ValueError.
py::object interpreter_int(std::string_view text, int base) {
  py::str s = make_str(text);
  PyObject *r = PyLong_FromUnicodeObject(s.ptr(), base);
  if (!r) {
    // Only ValueError means "not a number"; anything else, such as a lack of memory, is passed on.
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
      PyErr_Clear();
      return py::object();
    }
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(r);
}

// ---------------------------------------------------------------- resolvers

py::object get_reg_id(py::object self, py::object tag) {
  py::object table = attr_of(self, "reg_symbol");
  PyObject *r = PyObject_GetItem(table.ptr(), tag.ptr());
  if (r) return py::reinterpret_steal<py::object>(r);
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
  PyErr_Clear();
  py::str shown = py::str(tag);
  raise_detail(self, " \nreg " + utf8(shown.ptr()) + " con`t be found");
}

// Combines event names joined by "|" into one mask. With "!a" as 1 and "!b" as 4 in the table, "!a
// | !b" loses its spaces, splits into two pieces and gives 5.
py::object get_event_id(py::object self, py::object tag) {
  std::string text = text_of(tag);
  std::string compact;
  for (char c : text)
    if (c != ' ') compact += c;
  py::object table = attr_of(self, "event_symbol");
  py::object acc = pyint(0);
  std::size_t start = 0;
  while (true) {
    std::size_t bar = compact.find('|', start);
    // After a trailing bar, start equals the length, which substr accepts, and the piece is empty.
    // Empty pieces are refused below, so "!a|" is an error and not just "!a".
    std::string piece = compact.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    PyObject *v = nullptr;
    // A name without the leading "!" is not looked up at all and is reported as not found.
    if (!piece.empty() && piece[0] == '!') {
      py::str key = make_str(piece);
      v = PyObject_GetItem(table.ptr(), key.ptr());
      if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        PyErr_Clear();
      }
    }
    if (!v) raise_detail(self, " \nevent " + piece + " con`t be found");
    py::object bit = py::reinterpret_steal<py::object>(v);
    // The interpreter's own `|` is used, so table values wider than 64 bits keep their bits.
    PyObject *o = PyNumber_Or(acc.ptr(), bit.ptr());
    if (!o) throw py::error_already_set();
    acc = py::reinterpret_steal<py::object>(o);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return acc;
}

// An operand number by int()'s rules: in C++ where the core can read it, by
// the interpreter otherwise; a null object when it is no number.
py::object read_number(std::string_view text) {
  std::int64_t v;
  switch (parse_number(text, v)) {
    case NumStatus::ok:
      return pyint(v);
    case NumStatus::slow:
      return interpreter_int(text, number_base(text));
    case NumStatus::bad:
      break;
  }
  return py::object();
}

// An operand starting with "!" is an event expression and goes to get_event_id, overridden or not;
// everything else must be a number.
py::object get_real_value(py::object self, py::object tag) {
  std::string text = text_of(tag);
  if (!text.empty() && text[0] == '!') return call_method(self, "get_event_id", tag);
  // The test is for a null object, not for truth, so the number 0 is accepted.
  if (py::object r = read_number(text)) return r;
  raise_detail(self, " \nreg " + text + " con`t be format");
}

// A cache address needs a leading "&" before the number. The error shows the text without the "&"
// when there was one.
py::object get_cache_addr(py::object self, py::object tag) {
  std::string text = text_of(tag);
  std::string_view shown = text;
  if (!text.empty() && text[0] == '&') {
    shown = std::string_view(text).substr(1);
    if (py::object r = read_number(shown)) return r;
  }
  raise_detail(self, " \ncache addr " + std::string(shown) + " con`t be format");
}

// Resolves ".name" labels and "$n" indexes through the class's jump_symbol. A label gives its
// entry as stored. An index first asks the word layout and, where that has no answer, gives the
// entry plus the number of header instructions: entry 5 with 2 header lines gives 7.
py::object get_abi_addr(py::object self, py::object tag) {
  std::string text = text_of(tag);
  const std::string detail = " \nabi addr " + text + " con`t be format";
  if (text.empty() || (text[0] != '$' && text[0] != '.')) raise_detail(self, detail);
  py::object lowered_obj = tag.attr("lower")();
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())));
  // Read from the class, not the instance, so an attribute of the same name on the object has no
  // effect.
  py::object table = cls.attr("jump_symbol");
  const bool index = text[0] == '$';
  // Computed only when it is needed, from the header list as it stands at that moment.
  auto header_len = [&]() -> py::object { return pyint(static_cast<long long>(py::len(cls.attr("header_instructions")))); };
  if (JumpSymbols *js = jump_symbols_of(table.ptr())) {
    // The overlay is searched before the core, in the same order as the table's own look-up.
    PyObject *v = PyDict_GetItemWithError(js->overlay.ptr(), lowered_obj.ptr());
    if (v) {
      if (!index) return py::reinterpret_borrow<py::object>(v);
      std::int64_t word;
      // index_word answers in three ways: 1 means word holds the result, 0 means the index is
      // refused, and any other value leaves it to the entry plus the header length. The same three
      // cases are handled at each of its calls below.
      switch (js->table.index_word(utf8(lowered_obj.ptr()), true, word)) {
        case 1:
          return pyint(word);
        case 0:
          raise_detail(self, detail);
        default:
          break;
      }
      PyObject *r = PyNumber_Add(v, header_len().ptr());
      if (!r) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(r);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    std::string lowered = utf8(lowered_obj.ptr());
    std::int64_t value;
    // The result is kept and not acted on yet: index_word needs to know whether the entry exists,
    // and it may settle a "$n" that has none.
    const bool has = js->table.get(lowered, value);
    if (index) {
      std::int64_t word;
      switch (js->table.index_word(lowered, has, word)) {
        case 1:
          return pyint(word);
        case 0:
          raise_detail(self, detail);
        default:
          break;
      }
    }
    // Must stay after the index_word call, or an index without an entry would be refused before
    // the layout is asked.
    if (!has) raise_detail(self, detail);
    if (!index) return pyint(value);
    // entry + the header's length as it is now, in the interpreter's
    // integers (an entry set by hand may be near the 64-bit limit)
    PyObject *r = PyNumber_Add(pyint(value).ptr(), header_len().ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  }
  // any other mapping: its own look-up, and the "$n" rule of the program
  // last compiled with it
  PyObject *v = PyObject_GetItem(table.ptr(), lowered_obj.ptr());
  // A missing key is not yet an error, because the layout may still resolve an index. value is
  // then a null object and must not be used before the test of v below.
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
  py::object value = py::reinterpret_steal<py::object>(v);
  if (index) {
    std::int64_t word;
    switch (state().foreign_layout.index_word(utf8(lowered_obj.ptr()), v != nullptr, word)) {
      case 1:
        return pyint(word);
      case 0:
        raise_detail(self, detail);
      default:
        break;
    }
  }
  if (!v) raise_detail(self, detail);
  if (!index) return value;
  PyObject *r = PyNumber_Add(value.ptr(), header_len().ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// ---------------------------------------------------------------- construction

// Positional operand names of an operand-binding hook written in Python, and
// how many of them have no default; false when they cannot be read.
bool python_hook_params(py::handle bound, std::vector<std::string> &names, std::size_t &required) {
  try {
    py::object sig = py::module_::import("inspect").attr("signature")(bound);
    py::object kind_po = py::module_::import("inspect").attr("Parameter").attr("POSITIONAL_ONLY");
    py::object kind_pk = py::module_::import("inspect").attr("Parameter").attr("POSITIONAL_OR_KEYWORD");
    py::object empty = py::module_::import("inspect").attr("Parameter").attr("empty");
    required = 0;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
      py::object kind = p.attr("kind");
      if (!kind.equal(kind_po) && !kind.equal(kind_pk)) continue;
      names.push_back(py::str(p.attr("name")).cast<std::string>());
      if (py::object(p.attr("default")).is(empty)) ++required;
    }
    return true;
  } catch (py::error_already_set &) {
    return false;
  }
}

// Lists the expected operands for the error: mnemonic mov with dst and src gives "mov [dst],
// [src]" on a new line.
std::string count_detail(py::handle self, const std::vector<std::string> &names) {
  py::object mn = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))).attr("mnemonic");
  std::string s = " \n" + utf8(py::str(mn).ptr()) + " ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += "[" + names[i] + "]";
  }
  return s;
}

// Sets the object's attributes and then calls its `_init` hook with the operands. The order
// matters, as a hook may already use the tables or the line number.
void base_init(py::args args, py::kwargs kwargs) {
  if (args.size() < 1) throw py::type_error("__init__ needs the instance");
  py::object self = args[0];
  py::tuple ops = py::reinterpret_steal<py::tuple>(PyTuple_GetSlice(args.ptr(), 1, PyTuple_GET_SIZE(args.ptr())));
  State &st = state();
  // Each object gets its own copies, so a change to one object's register or event table does not
  // reach the templates or other objects.
  self.attr("reg_symbol") = py::reinterpret_steal<py::object>(PyDict_Copy(st.reg_template));
  self.attr("event_symbol") = py::reinterpret_steal<py::object>(PyDict_Copy(st.event_template));
  self.attr("abi_param") = ops;
  PyObject *ln = PyDict_GetItemString(kwargs.ptr(), "line_num");
  // An object made without a line number carries -1.
  self.attr("line_num") = ln ? py::reinterpret_borrow<py::object>(ln) : pyint(-1);
  py::object hook = self.attr("_init");
  // The hook gets all keywords, line_num included, so a hook written in Python has to accept that
  // one.
  PyObject *r = PyObject_Call(hook.ptr(), ops.ptr(), kwargs.ptr());
  if (r) {
    Py_DECREF(r);
    return;
  }
  // Only a TypeError can come from a wrong number of operands, so other errors go on unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  // Taking the error out also clears the indicator, which must be done before inspect runs more
  // Python code.
  py::error_already_set err;  // fetches the error
  std::vector<std::string> names;
  std::size_t required = 0;
  // The error is replaced only when too few operands were given. A TypeError from the hook's own
  // body, with enough operands, is thrown again as it was.
  if (python_hook_params(hook, names, required) && ops.size() < required)
    raise_detail(self, count_detail(self, names));
  throw err;
}

[[noreturn]] void raise_runtime_reraise() {
  PyErr_SetString(PyExc_RuntimeError, kNoActiveException);
  throw py::error_already_set();
}

// `_init` of a built-in class: stores the operand texts under their names.
// Operands bind by position, then by keyword under their names, as they do
// for a hook written in Python (`super()._init(target=..., src=...)`).
void row_init(int row, py::args args, py::kwargs kwargs) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  if (args.size() < 1) throw py::type_error("_init needs the instance");
  py::object self = args[0];
  const std::size_t given = args.size() - 1;
  // Comes before the binding, so such a row fails whatever operands it is given.
  if (r.init_kind == InitKind::fail_always) raise_runtime_reraise();
  std::vector<py::object> bound;
  bool missing = false;
  // Binds each parameter in turn. With parameters target and src and one positional operand,
  // target takes args[1] and src must come as a keyword; otherwise it is missing. Operands beyond
  // the parameters are not bound.
  for (std::size_t k = 0; k < r.params.size(); ++k) {
    PyObject *kw = PyDict_GetItemString(kwargs.ptr(), r.params[k]);
    if (k < given) {
      // An operand given both by position and by name is refused, as Python does for its own
      // functions.
      if (kw) {
        PyErr_Format(PyExc_TypeError, "_init() got multiple values for argument '%s'", r.params[k]);
        throw py::error_already_set();
      }
      bound.push_back(args[k + 1]);
    } else if (kw) {
      bound.push_back(py::reinterpret_borrow<py::object>(kw));
    } else {
      missing = true;
    }
  }
  // bound lines up with the parameters only when none is missing, so this must raise before the
  // stores below index it.
  if (missing) {
    std::vector<std::string> names(r.params.begin(), r.params.end());
    raise_detail(self, count_detail(self, names));
  }
  // Comes after the count check, so missing operands are reported first.
  if (r.init_kind == InitKind::fail_with_operand) raise_runtime_reraise();
  for (std::size_t i = 0; i < r.stores.size(); ++i) {
    // store_order sets the sequence in which the attributes are written; without it they follow
    // the operands. The operand, its upper-case flag and its attribute are all picked by the same
    // k.
    const std::size_t k = r.store_order.empty() ? i : r.store_order[i];
    if (k >= bound.size()) continue;
    py::object v = bound[k];
    if (r.upper[k]) v = v.attr("upper")();
    if (PyObject_SetAttrString(self.ptr(), attr_name(r.stores[k]), v.ptr()) < 0) throw py::error_already_set();
  }
  // Fixed texts that do not depend on the operands. They are written last, so they win over an
  // operand stored under the same attribute.
  for (const Extra &x : r.extras)
    if (PyObject_SetAttrString(self.ptr(), attr_name(x.attr), make_str(x.text).ptr()) < 0)
      throw py::error_already_set();
}

// Field-list context on instruction objects and interpreter integers.
struct SlowCtx {
  using Int = py::object;
  py::object self;
  py::list out;

  // Takes over a new reference, or throws the pending Python error when the call returned null.
  static Int chk(PyObject *r) {
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  }
  py::object text(Attr a) { return attr_of(self, attr_name(a)); }
  Int reg(Attr a) { return call_method(self, "get_reg_id", text(a)); }
  Int val(Attr a) { return call_method(self, "get_real_value", text(a)); }
  Int cache(Attr a) { return call_method(self, "get_cache_addr", text(a)); }
  Int addr(Attr a) { return call_method(self, "get_abi_addr", text(a)); }
  Int event(Attr a) { return call_method(self, "get_event_id", text(a)); }
  Int k(std::int64_t v) { return pyint(v); }
  Int cconst(Const c) {
    // Indexed by the value of Const, so the names must keep the order of that enum.
    static const char *const names[] = {"op_id", "op_code", "loop_reg", "long_id"};
    return attr_of(self, names[static_cast<int>(c)]);
  }
  Int add(const Int &a, const Int &b) { return chk(PyNumber_Add(a.ptr(), b.ptr())); }
  Int mul(const Int &a, std::int64_t m) { return chk(PyNumber_Multiply(a.ptr(), pyint(m).ptr())); }
  Int band(const Int &a, std::uint64_t m) {
    // Built as unsigned, so a mask with its top bit set does not turn into a negative number.
    py::object mo = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(m));
    return chk(PyNumber_And(a.ptr(), mo.ptr()));
  }
  Int bor(const Int &a, const Int &b) { return chk(PyNumber_Or(a.ptr(), b.ptr())); }
  Int shl(const Int &a, int s) { return chk(PyNumber_Lshift(a.ptr(), pyint(s).ptr())); }
  Int shr(const Int &a, int s) { return chk(PyNumber_Rshift(a.ptr(), pyint(s).ptr())); }
  // Tests 0 <= a <= 255 with Python comparisons. Each gives -1 on an error, which must be told
  // apart from false.
  bool byte_range(const Int &a) {
    int lo = PyObject_RichCompareBool(pyint(0).ptr(), a.ptr(), Py_LE);
    if (lo < 0) throw py::error_already_set();
    if (!lo) return false;
    int hi = PyObject_RichCompareBool(a.ptr(), pyint(255).ptr(), Py_LE);
    if (hi < 0) throw py::error_already_set();
    return hi != 0;
  }
  void emit(const Int &v) { out.append(v); }
  // Appends zeros for the words after the first: (abi_count - 1) * len(bytes_fmt) of them. A count
  // of 3 and a format of 4 characters give 8 zeros, and a count of 1 adds none.
  void pad() {
    py::object count = attr_of(self, "abi_count");
    py::object fmt = attr_of(self, "bytes_fmt");
    py::object zeros = chk(PyNumber_Multiply(chk(PyNumber_Subtract(count.ptr(), pyint(1).ptr())).ptr(),
                                             pyint(static_cast<long long>(py::len(fmt))).ptr()));
    // [0] * zeros: the interpreter refuses counts it cannot hold (OverflowError,
    // MemoryError) instead of looping over them
    py::list zero;
    zero.append(pyint(0));
    py::object more = chk(PyNumber_Multiply(zero.ptr(), zeros.ptr()));
    // Extends out itself. The call returns another reference to the same list, which chk takes and
    // drops.
    chk(PySequence_InPlaceConcat(out.ptr(), more.ptr()));
  }
  [[noreturn]] void channel_error(const char *mn) {
    py::object ln = attr_of(self, "line_num");
    std::string msg = "in line " + utf8(py::str(ln).ptr()) + ": " + mn + " channel mask must be in [0x00, 0xff]";
    raise_syntax(msg);
  }
};

py::list row_raw(int row, py::object self) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  // The fields are appended to c.out while encode_fields runs; an unresolved operand throws out of
  // it and no partial list is returned.
  SlowCtx c{self, py::list()};
  encode_fields(r.enc, r.fixed_op, c);
  return c.out;
}

// ---------------------------------------------------------------- packing


i128 to_i128(PyObject *v) {
  PyObject *idx = PyNumber_Index(v);
  if (!idx) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    // A value without `__index__`, such as a float, gets the marker; an error other than TypeError
    // is passed on.
    PyErr_Clear();
    return kNotIntegerValue;
  }
  py::object hold = py::reinterpret_steal<py::object>(idx);
  int overflow = 0;
  long long s = PyLong_AsLongLongAndOverflow(idx, &overflow);
  if (!overflow) {
    if (s == -1 && PyErr_Occurred()) throw py::error_already_set();
    return s;
  }
  if (overflow > 0) {
    // Too large for signed 64 bits may still fit unsigned: 2^63 is returned as it is, while 2^64
    // fails here and becomes kHuge.
    unsigned long long u = PyLong_AsUnsignedLongLong(idx);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return static_cast<i128>(u);
    PyErr_Clear();
    return kHuge;
  }
  return -kHuge;
}

// Packs the values of raw into bytes. Text formats that the core supports go through pack_words
// and all others through Python's struct module; in both, a packing failure becomes a syntax error
// with the object's prefix.
py::bytes base_bytes(py::object self) {
  // Goes through the raw property and so through `_raw`, including one overridden in Python.
  py::object raw = attr_of(self, "raw");
  py::object fmt_obj = attr_of(self, "bytes_fmt");
  py::object count_obj = attr_of(self, "abi_count");
  py::object seq = py::reinterpret_steal<py::object>(PySequence_Fast(raw.ptr(), "raw must be a sequence"));
  if (!seq) throw py::error_already_set();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  // The "?" only fills the variable; the condition below asks for a text format again before the
  // core may pack.
  std::string fmt = PyUnicode_Check(fmt_obj.ptr()) ? utf8(fmt_obj.ptr()) : std::string("?");
  PyObject *count_idx = PyNumber_Index(count_obj.ptr());
  if (!count_idx) throw py::error_already_set();
  py::object count_hold = py::reinterpret_steal<py::object>(count_idx);
  int overflow = 0;
  long long count = PyLong_AsLongLongAndOverflow(count_idx, &overflow);
  // The upper limit on count keeps the product of format length and count below within 64 bits for
  // formats of ordinary length.
  if (PyUnicode_Check(fmt_obj.ptr()) && layout_supported(fmt) && !overflow && count >= 0 && count < (1LL << 40)) {
    std::vector<i128> values(static_cast<std::size_t>(n));
    const std::uint64_t expected = static_cast<std::uint64_t>(fmt.size()) * static_cast<std::uint64_t>(count);
    // Values are converted only when their number is right: a format of 4 characters and a count
    // of 2 need 8. Otherwise they stay zero, and pack_words still receives the actual number.
    if (expected == static_cast<std::uint64_t>(n))
      for (Py_ssize_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = to_i128(PySequence_Fast_GET_ITEM(seq.ptr(), i));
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
  // "<" selects little-endian order with standard sizes and no padding. The format is repeated by
  // Python's `*`, so "HH" with a count of 2 gives "<HHHH".
  py::object full = py::str("<") + fmt_obj * count_obj;
  try {
    py::tuple args = py::reinterpret_steal<py::tuple>(PySequence_Tuple(seq.ptr()));
    return struct_mod.attr("pack")(full, *args);
  } catch (py::error_already_set &e) {
    // Only struct's own error is turned into a syntax error; others, such as one raised by a
    // value's `__index__`, go on unchanged.
    if (!e.matches(struct_mod.attr("error"))) throw;
    std::string d = utf8(py::str(e.value()).ptr());
    raise_detail(self, " " + d);
  }
}

}  // namespace

// ---------------------------------------------------------------- namespaces

py::dict base_namespace() {
  py::dict ns;
  ns["__init__"] = as_method(py::cpp_function(&base_init, py::name("init")));
  // Accepts any operands and does nothing, so a class without its own hook can still be
  // constructed by base_init.
  ns["_init"] = as_method(py::cpp_function([](py::args, py::kwargs) {}, py::name("_init")));
  ns["__iter__"] = as_method(py::cpp_function(
      [](py::object self) { return py::iter(attr_of(self, "raw")); }, py::name("__iter__")));
  ns["__bytes__"] = as_method(py::cpp_function(&base_bytes, py::name("__bytes__")));
  // The length is abi_count, not the number of values in raw.
  ns["__len__"] = as_method(py::cpp_function([](py::object self) { return attr_of(self, "abi_count"); },
                                             py::name("__len__")));
  ns["get_reg_id"] = as_method(py::cpp_function(&get_reg_id, py::name("get_reg_id"), py::arg("self"), py::arg("reg_tag")));
  ns["get_real_value"] =
      as_method(py::cpp_function(&get_real_value, py::name("get_real_value"), py::arg("self"), py::arg("value_tag")));
  ns["get_cache_addr"] =
      as_method(py::cpp_function(&get_cache_addr, py::name("get_cache_addr"), py::arg("self"), py::arg("addr_tag")));
  ns["get_abi_addr"] =
      as_method(py::cpp_function(&get_abi_addr, py::name("get_abi_addr"), py::arg("self"), py::arg("addr_tag")));
  ns["get_event_id"] =
      as_method(py::cpp_function(&get_event_id, py::name("get_event_id"), py::arg("self"), py::arg("event_syx")));
  // raw calls `_raw` anew on each read, so overriding `_raw` alone changes raw, iteration and the
  // packed bytes together.
  py::cpp_function raw_getter([](py::object self) { return self.attr("_raw")(); }, py::name("raw"));
  ns["raw"] = py::reinterpret_steal<py::object>(
      PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), raw_getter.ptr(), nullptr));
  // The default is a new empty list; the rows with their own field list replace it in
  // add_row_methods.
  ns["_raw"] = as_method(py::cpp_function([](py::object) { return py::list(); }, py::name("_raw")));
  return ns;
}

void add_row_methods(py::dict &ns, int row) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  // A row without its own `_init` adds none here, so its class inherits one from its bases.
  if (r.own_init) {
    // row is captured by value, since the function outlives this call.
    py::object f = as_method(py::cpp_function([row](py::args args, py::kwargs kwargs) { row_init(row, args, kwargs); },
                                              py::name("_init")));
    // Records which row this function object belongs to, keyed by its address; the namespace holds
    // the function itself.
    state().init_row[f.ptr()] = row;
    ns["_init"] = f;
  }
  // Rows of the base kind get no `_raw` of their own, even if they are marked as having one.
  if (r.own_raw && r.kind != Kind::base)
    ns["_raw"] = as_method(py::cpp_function([row](py::object self) { return row_raw(row, self); }, py::name("_raw")));
}

}  // namespace velmora::asmbind
