// The metaclass `Abi`: registration of instruction classes, attribute
// writes on classes, and the driver operations add_header and parse.
#include "modules/assembler/metaclass.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::assembler {

using namespace asmb;

namespace {

// ---------------------------------------------------------------- class definition

py::object abi_new(py::object mcls, py::object name, py::object bases, py::object ns, py::kwargs kw) {
  // Calling type's own `__new__` with mcls gives the class this metaclass; the class keywords are
  // passed on to it.
  py::object type_new = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type)).attr("__new__");
  py::object cls = type_new(mcls, name, bases, ns, **kw);
  py::object key;
  // Only the class's own namespace is asked, so an inherited mnemonic does not count. Without one
  // the class name serves: a class Foo is registered as "foo".
  int has = PyMapping_HasKeyString(ns.ptr(), "mnemonic");
  if (has) {
    key = ns[py::str("mnemonic")];
  } else {
    key = name;
  }
  // parse lowers the first token of a line in the same way, which makes mnemonics
  // case-insensitive.
  key = key.attr("lower")();
  py::object registry = mcls.attr("abi_map");
  // A membership test, as reading the key could make a mapping with `__missing__` create it. A
  // second class for the same key is refused and the first registration stays.
  int present = PySequence_Contains(registry.ptr(), key.ptr());
  if (present < 0) throw py::error_already_set();
  if (present) {
    py::str msg = py::str("重复定义的abi: ") + py::str(key);
    PyErr_SetObject(PyExc_RuntimeError, msg.ptr());
    throw py::error_already_set();
  }
  registry[key] = cls;
  return cls;
}

}  // namespace

// ---------------------------------------------------------------- driver operations

py::str header_text(py::handle abi) {
  py::object lines = rt::attr(abi, names().header_instructions);
  py::str nl("\n");
  // Joins the lines and adds one more line feed, so the program starts on a line of its own: ["a",
  // "b"] gives "a\nb\n", and an empty list still gives "\n".
  PyObject *joined = PyUnicode_Join(nl.ptr(), lines.ptr());
  if (!joined) throw py::error_already_set();
  py::str j = py::reinterpret_steal<py::str>(joined);
  return py::reinterpret_steal<py::str>(PyUnicode_Concat(j.ptr(), nl.ptr()));
}

namespace {

py::object add_header(py::object abi, py::object program) {
  py::str head = header_text(abi);
  // Uses Python's `+`, so a program that cannot be added to a text raises the interpreter's own
  // TypeError.
  PyObject *r = PyNumber_Add(head.ptr(), program.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace

// The registered class of a lower-cased mnemonic, or null when the registry
// does not hold the key: a membership test first, as a mapping with its own
// `__missing__` (a defaultdict) answers look-ups of keys it does not hold.
PyObject *registered(py::handle registry, py::handle key) {
  // A plain dict has no `__missing__`, so it skips the extra test and is looked up once.
  if (!PyDict_CheckExact(registry.ptr())) {
    int has = PySequence_Contains(registry.ptr(), key.ptr());
    if (has < 0) throw py::error_already_set();
    if (!has) return nullptr;
  }
  PyObject *cls = PyObject_GetItem(registry.ptr(), key.ptr());
  if (!cls) {
    // Only KeyError means absent; an error raised by the mapping's own code goes on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
  return cls;
}

// The comment or label marker: a text, or a tuple of texts (any of which
// opens the line), as str.startswith takes them.
std::vector<std::string> tags_of(py::handle abi, const char *name) {
  py::object t = rt::steal(PyObject_GetAttrString(abi.ptr(), name));
  std::vector<std::string> out;
  if (PyUnicode_Check(t.ptr())) {
    out.push_back(utf8(t.ptr()));
    return out;
  }
  // The errors here are worded as those of str.startswith, for a marker that is neither a text nor
  // a tuple of texts.
  if (!PyTuple_Check(t.ptr())) {
    PyErr_Format(PyExc_TypeError, "startswith first arg must be str or a tuple of str, not %.100s",
                 Py_TYPE(t.ptr())->tp_name);
    throw py::error_already_set();
  }
  for (py::handle item : py::reinterpret_borrow<py::tuple>(t)) {
    if (!PyUnicode_Check(item.ptr())) {
      PyErr_Format(PyExc_TypeError, "tuple for startswith must only contain str, not %.100s",
                   Py_TYPE(item.ptr())->tp_name);
      throw py::error_already_set();
    }
    out.push_back(utf8(item.ptr()));
  }
  return out;
}

namespace {

// A token shorter than a marker yields a shorter piece and does not match. An empty marker matches
// each token, as it does with str.startswith, while an empty tuple matches none.
bool starts_with_any(std::string_view token, const std::vector<std::string> &tags) {
  for (const std::string &t : tags)
    if (token.substr(0, t.size()) == t) return true;
  return false;
}

}  // namespace

// The views point into the strings of tags, so the caller must keep that vector alive and
// unchanged while it uses them.
std::vector<std::string_view> views_of(const std::vector<std::string> &tags) {
  return std::vector<std::string_view>(tags.begin(), tags.end());
}

py::object make_object(py::handle cls, py::handle ops_tuple, py::handle line_num) {
  py::dict kw;
  kw["line_num"] = line_num;
  PyObject *obj = PyObject_Call(cls.ptr(), ops_tuple.ptr(), kw.ptr());
  if (!obj) throw py::error_already_set();
  py::object o = py::reinterpret_steal<py::object>(obj);
  // Set again after the call, so that a class whose `__init__` takes line_num without storing it
  // still carries the number.
  rt::set_attr(obj, names().line_num, line_num);
  return o;
}

namespace {

py::object parse(py::object abi, py::object raw_line, py::object line_num) {
  if (!PyUnicode_Check(raw_line.ptr())) {
    // Done for its error alone: an object without a replace method raises AttributeError here, and
    // one that has it gets the TypeError below.
    raw_line.attr("replace")(",", " ");
    throw py::type_error("raw_line must be str");
  }
  // The tokens are views, so this string has to outlive them.
  std::string line = utf8(raw_line.ptr());
  std::vector<std::string_view> toks;
  split_tokens(line, toks);
  py::object module = py::reinterpret_borrow<py::object>(state().module);
  // Blank lines count as comments, and the empty test must come first because toks[0] is read
  // next. Comment markers are tried before section markers, so a token that matches both is a
  // comment.
  if (toks.empty() || starts_with_any(toks[0], tags_of(abi, "comment_tag"))) return module.attr("CommentFlag")();
  std::vector<std::string> section = tags_of(abi, "section_tag");
  py::str first = make_str(toks[0]);
  // The flag receives the first token only; the rest of a section line is not used.
  if (starts_with_any(toks[0], section)) return module.attr("SectionFlag")(first);
  py::object key = first.attr("lower")();
  py::object registry = rt::attr(abi, names().abi_map);
  PyObject *cls = registered(registry, key);
  if (!cls) {
    // The message shows the mnemonic as written, not the lowered key.
    py::str msg = py::str("in line ") + py::str(line_num) + py::str(": ") + raw_line + py::str(" \n") + first +
                  py::str(" con`t be found");
    raise_syntax(msg.ptr());
  }
  // registered returned a new reference, which this object now owns.
  py::object c = py::reinterpret_steal<py::object>(cls);
  // At least one token exists at this point, so the size cannot wrap: three tokens give two
  // operands. Operands keep their case.
  py::tuple ops(toks.size() - 1);
  for (std::size_t i = 1; i < toks.size(); ++i) ops[i - 1] = make_str(toks[i]);
  return make_object(c, ops, line_num);
}

}  // namespace

// A built-in function does not bind to a class, so `__new__` gets mcls as an explicit first
// argument, without a staticmethod around it.
void bind_metaclass(py::dict &ns) { ns["__new__"] = py::cpp_function(&abi_new, py::name("__new__")); }

namespace {

py::object header_of(py::handle abi, py::handle program) {
  return add_header(py::reinterpret_borrow<py::object>(abi), py::reinterpret_borrow<py::object>(program));
}
py::object parse_line(py::handle abi, py::handle raw_line, py::handle line_num) {
  return parse(py::reinterpret_borrow<py::object>(abi), py::reinterpret_borrow<py::object>(raw_line),
               py::reinterpret_borrow<py::object>(line_num));
}

const rt::Signature kAddHeader{"add_header", "$cls, program",
                               "The header instructions, one a line, followed by program."};
const rt::Signature kParse{"parse", "$cls, raw_line, line_num=0",
                           "The instruction object of one line of assembly text (a comment or label object for such "
                           "lines)."};

PyMethodDef kDriverMethods[] = {rt::method_def<header_of, kAddHeader>(), rt::method_def<parse_line, kParse>(),
                                {nullptr, nullptr, 0, nullptr}};

}  // namespace

void add_driver_methods(py::handle abi) {
  // Added as class methods, so abi is the class they are called on, and its own markers, registry
  // and header are the ones read.
  for (PyMethodDef *d = kDriverMethods; d->ml_name; ++d) rt::add_classmethod(abi, d);
}

}  // namespace velmora::bind::assembler
