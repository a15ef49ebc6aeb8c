// The resolvers of instruction objects (`get_reg_id`, `get_event_id`,
// `get_real_value`, `get_cache_addr`, `get_abi_addr`) and the helpers the
// object methods share.
#include <cstring>

#include "core/assembler/numbers.h"
#include "modules/assembler/methods.h"

namespace velmora::bind::assembler {

using namespace asmb;

py::object call_method(py::handle self, const char *name, py::handle arg) {
  PyObject *r = PyObject_CallMethod(self.ptr(), name, "O", arg.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// Joins prefix and detail as Python strings and raises the result. It never returns, so callers
// may treat the code after a call as the success path.
[[noreturn]] void raise_detail(py::handle self, const std::string &detail) {
  py::str prefix = object_prefix(self);
  py::str full = py::reinterpret_steal<py::str>(PyUnicode_Concat(prefix.ptr(), make_str(detail).ptr()));
  if (!full) throw py::error_already_set();
  raise_syntax(full.ptr());
}

std::string text_of(py::handle t) {
  // Subclasses of str pass this check too.
  if (!PyUnicode_Check(t.ptr())) {
    PyErr_Format(PyExc_TypeError, "operand text must be str, not %.200s", Py_TYPE(t.ptr())->tp_name);
    throw py::error_already_set();
  }
  return utf8(t.ptr());
}

namespace {

// int(text, base) by the interpreter; null on ValueError.
py::object interpreter_int(std::string_view text, int base) {
  py::str s = make_str(text);
  PyObject *r = PyLong_FromUnicodeObject(s.ptr(), base);
  if (!r) {
    // Only ValueError means "not a number" and becomes a null object, which lets the caller word
    // its own message. Any other exception goes on unchanged.
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
      PyErr_Clear();
      return py::object();
    }
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace

// ---------------------------------------------------------------- resolvers

py::object get_reg_id(py::object self, py::object tag) {
  py::object table = rt::attr(self, names().reg_symbol);
  // Uses the general item protocol, so the table may be any mapping, including one with its own
  // look-up. Only KeyError turns into the syntax error; other failures pass through.
  PyObject *r = PyObject_GetItem(table.ptr(), tag.ptr());
  if (r) return py::reinterpret_steal<py::object>(r);
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
  PyErr_Clear();
  py::str shown = py::str(tag);
  raise_detail(self, " \nreg " + utf8(shown.ptr()) + " con`t be found");
}

py::object get_event_id(py::object self, py::object tag) {
  std::string text = text_of(tag);
  std::string compact;
  // Drops blanks only, so "!a | !b" becomes "!a|!b". A tab stays in its piece and takes part in
  // the look-up.
  for (char c : text)
    if (c != ' ') compact += c;
  py::object table = rt::attr(self, names().event_symbol);
  py::object acc = pyint(0);
  std::size_t start = 0;
  // Runs once per piece between bars and at least once. With table values 1 and 4, "!a|!b" gives
  // 0|1|4 = 5. Empty text or a trailing bar yields an empty piece, which is reported as an error.
  while (true) {
    std::size_t bar = compact.find('|', start);
    std::string piece = compact.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    PyObject *v = nullptr;
    // A piece without the leading "!" is never looked up; v stays null and it ends in the same
    // error as an unknown name.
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
    // The interpreter's own OR is used, so table values are not limited to 64 bits.
    PyObject *o = PyNumber_Or(acc.ptr(), bit.ptr());
    if (!o) throw py::error_already_set();
    acc = py::reinterpret_steal<py::object>(o);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return acc;
}

namespace {

// An operand number by int()'s rules: in C++ where the core can read it, by
// the interpreter otherwise; a null object when it is no number.
py::object read_number(std::string_view text) {
  std::int64_t v;
  // `slow` hands the same text to the interpreter, and `bad` leaves the switch for the null object
  // at the end.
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

}  // namespace

py::object get_real_value(py::object self, py::object tag) {
  std::string text = text_of(tag);
  // Goes through the Python attribute instead of the C++ function, so a subclass that overrides
  // get_event_id is respected.
  if (!text.empty() && text[0] == '!') return call_method(self, "get_event_id", tag);
  // The test is for a null object, not for the value, so "0" is returned as a valid number.
  if (py::object r = read_number(text)) return r;
  raise_detail(self, " \nreg " + text + " con`t be format");
}

py::object get_cache_addr(py::object self, py::object tag) {
  std::string text = text_of(tag);
  std::string_view shown = text;
  // The number follows the "&": "&12" gives 12. Text without the "&" is refused even when it is a
  // number, and the message then shows it whole; otherwise it shows the part after the "&".
  if (!text.empty() && text[0] == '&') {
    shown = std::string_view(text).substr(1);
    if (py::object r = read_number(shown)) return r;
  }
  raise_detail(self, " \ncache addr " + std::string(shown) + " con`t be format");
}

// Resolves a label (".name") or an index ("$n"). Both look up the lower-cased text in the class's
// jump_symbol. A label returns its entry as it stands, while an index first asks index_word and
// otherwise returns the entry plus the header length: with an entry of 5 and three header lines,
// "$" gives 8 and "." gives 5.
py::object get_abi_addr(py::object self, py::object tag) {
  std::string text = text_of(tag);
  const std::string detail = " \nabi addr " + text + " con`t be format";
  if (text.empty() || (text[0] != '$' && text[0] != '.')) raise_detail(self, detail);
  py::object lowered_obj = tag.attr("lower")();
  // The tables are read from the type, so an attribute set on the instance itself is not seen
  // here.
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())));
  py::object table = cls.attr("jump_symbol");
  const bool index = text[0] == '$';
  auto header_len = [&]() -> py::object { return pyint(static_cast<long long>(py::len(cls.attr("header_instructions")))); };
  if (JumpSymbols *js = jump_symbols_of(table.ptr())) {
    // The overlay comes first and hides an entry of the same key in the C++ table. The result is
    // borrowed, and null can mean either missing or failed, which the PyErr_Occurred check below
    // tells apart.
    PyObject *v = PyDict_GetItemWithError(js->overlay.ptr(), lowered_obj.ptr());
    if (v) {
      if (!index) return py::reinterpret_borrow<py::object>(v);
      std::int64_t word;
      // A result of 1 means `word` is the answer and 0 means the index is refused; anything else
      // falls through to entry plus header length.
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
    const bool has = js->table.get(lowered, value);
    if (index) {
      std::int64_t word;
      // Asked even when there is no entry, because the index rule may answer by itself; a missing
      // entry is only reported after it.
      switch (js->table.index_word(lowered, has, word)) {
        case 1:
          return pyint(word);
        case 0:
          raise_detail(self, detail);
        default:
          break;
      }
    }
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
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
  // `value` takes over the reference, or stays null after a KeyError. From here on `v` serves as
  // the flag for whether an entry was found.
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

}  // namespace velmora::bind::assembler
