// The kernel's life: construction, clear, parse, call, repr and the dedent
// of its source text.
#include "attribute_names.h"
#include "method_records.h"
#include "module_state.h"
#include "source_cache.h"
#include "text_conversion.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"
#include "core/kernel/source_text.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::kernel {
namespace {

py::object or_none(PyObject *o) { return o ? py::reinterpret_borrow<py::object>(o) : py::none(); }

py::object parse_text(py::handle source) {
  return state().ast_parse(source);
}

// The settings of a new kernel, in their order.
py::dict new_compile_params() {
  py::dict d;
  d["trig_align_time"] = py::int_(11);
  d["ddr_play_bwidth"] = py::int_(2);
  d["da_srate"] = py::float_(8e9);
  d["ad_srate"] = py::float_(8e9);
  d["base_clock"] = py::float_(3.2e-8);
  d["target_chnl_type"] = py::str("da");
  return d;
}

py::list classes(std::initializer_list<const char *> names) {
  py::list out;
  for (const char *n : names) out.append(global(n));
  return out;
}

// The pass classes as the module namespace names them now.
py::dict new_pass_params() {
  py::dict d;
  d["rules"] = classes({"EnvelopeRule", "PreConfigRule", "KernelRule", "WitiRule", "WtgAlign", "BranchRule",
                        "PlayDDRRule", "TimingRule", "ReTagRule", "TrigWitiRule", "HalfPreTimingRule",
                        "AddJumpRule", "AutoStopRule"});
  d["checkers"] = classes({"OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker",
                           "CapiChecker", "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker"});
  d["optimizers"] = classes({"JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"});
  d["translate"] = global("NormalTranslator");
  return d;
}

// Empty symbol tables, counters from 0 and an empty instruction list: a new
// kernel's, and a kernel's again at every clear.
void reset_tables(PyObject *self) {
  py::int_ zero(0);
  rt::set_attr(self, names().var_symbol, py::dict());
  rt::set_attr(self, names().frame_symbol, py::dict());
  rt::set_attr(self, names().frame_idx, zero);
  rt::set_attr(self, names().envelope_symbol, py::dict());
  rt::set_attr(self, names().register_symbol, py::dict());
  rt::set_attr(self, names().register_idx, zero);
  rt::set_attr(self, names().instruction_list, py::list());
}

PyObject *kernel_init(PyObject *self, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
  return rt::guard([&]() -> py::object {
    rt::CallArgs ca("__init__", {"func", "args", "kwargs", "src"}, 0, a, n, kw);
    rt::CollectorPause pause;  // the source's syntax tree is made here
    py::object func = or_none(ca.get(0)), args = or_none(ca.get(1)), kwargs = or_none(ca.get(2)),
               src = or_none(ca.get(3));
    // Everything is read and built first: a failure sets no attribute.
    py::object source = py::none(), tree, name;
    if (!func.is_none()) {
      py::object text = src.is_none() ? function_source(func) : src;
      source = rt::call_method(self, names()._remove_tabs, text);
      tree = parse_text(source);
      name = rt::attr(func, names().__name__);
    } else if (!src.is_none()) {
      source = rt::call_method(self, names()._remove_tabs, src);
      tree = parse_text(source);
      name = py::str("program");
    } else {
      tree = state().ast_constant(py::arg("value") = py::none());
      name = py::str("");
    }
    py::dict compile_params = new_compile_params();
    py::dict pass_params = new_pass_params();
    rt::set_attr(self, names().name, name);
    rt::set_attr(self, names().parent, self);
    rt::set_attr(self, names().func_args, args);
    rt::set_attr(self, names().func_kwargs, kwargs);
    rt::set_attr(self, names().top_src, source);
    rt::set_attr(self, names().top_node, tree);
    reset_tables(self);
    rt::set_attr(self, names().instr_target_map, py::dict());
    rt::set_attr(self, names().compile_params, compile_params);
    rt::set_attr(self, names().pass_params, pass_params);
    return py::none();
  });
}

PyObject *clear(PyObject *self, PyObject *) {
  return rt::guard([&]() -> py::object {
    reset_tables(self);
    return py::none();
  });
}

PyObject *parse(PyObject *self, PyObject *) {
  return rt::guard([&]() -> py::object {
    rt::CollectorPause pause;
    rt::call_method(self, names().clear);
    py::object tree = parse_text(rt::attr(self, names().top_src));
    rt::set_attr(self, names().top_node, tree);
    rt::call_method(self, names().visit, tree);
    return rt::attr(self, names().instruction_list);
  });
}

PyObject *show(PyObject *, PyObject *) { Py_RETURN_NONE; }

PyObject *call(PyObject *self, PyObject *args, PyObject *kwargs) {
  return rt::guard([&]() -> py::object {
    PyObject *t = PyTuple_GetSlice(args, 0, PyTuple_GET_SIZE(args));
    if (!t) throw py::error_already_set();
    py::object func_args = py::reinterpret_steal<py::object>(t);
    PyObject *d = kwargs ? PyDict_Copy(kwargs) : PyDict_New();
    if (!d) throw py::error_already_set();
    py::object func_kwargs = py::reinterpret_steal<py::object>(d);
    rt::set_attr(self, names().func_args, func_args);
    rt::set_attr(self, names().func_kwargs, func_kwargs);
    rt::call_method(self, names().parse);
    return rt::attr(self, names().instruction_list);
  });
}

PyObject *repr(PyObject *self, PyObject *) {
  return rt::guard([&]() -> py::object {
    // The class's own __name__ (a class renamed to a text with dots keeps them).
    py::str cls = as_text(rt::attr(py::handle(reinterpret_cast<PyObject *>(Py_TYPE(self))), names().__name__));
    py::str name = as_text(rt::attr(self, names().name));
    PyObject *r = PyUnicode_FromFormat("<%U:%U>", cls.ptr(), name.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  });
}

PyObject *remove_tabs(PyObject *, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
  return rt::guard([&]() -> py::object {
    rt::CallArgs ca("_remove_tabs", {"source"}, 1, a, n, kw);
    py::handle source = ca[0];
    if (!PyUnicode_Check(source.ptr())) rt::raise_arg_type("source", "str", source);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(source.ptr());
    if (len == 0 || PyUnicode_READ_CHAR(source.ptr(), 0) != ' ') {
      PyObject *s = PyUnicode_FromObject(source.ptr());  // the text unchanged, as a plain str
      if (!s) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(s);
    }
    return from_utf8(velmora::kernel::remove_leading_blanks(utf8(source)));
  });
}

}  // namespace

PyMethodDef kKernelInit = {"__init__", VELMORA_FN(kernel_init), VELMORA_FASTCALL,
                           "__init__($self, /, func=None, args=None, kwargs=None, src=None)\n--\n\n"
                           "Build a kernel from a function (its source, or `src` when given) or from source text; "
                           "compiles nothing."};
PyMethodDef kClear = {"clear", VELMORA_FN(clear), METH_NOARGS,
                      "clear($self, /)\n--\n\n"
                      "Replace the symbol tables, counters and IR list with new empty ones."};
PyMethodDef kParse = {"parse", VELMORA_FN(parse), METH_NOARGS,
                      "parse($self, /)\n--\n\n"
                      "Compile the kernel for its stored call arguments; return its IR list."};
PyMethodDef kShow = {"show", VELMORA_FN(show), METH_NOARGS, "show($self, /)\n--\n\nDo nothing."};
PyMethodDef kCall = {"__call__", VELMORA_FN(call), METH_VARARGS | METH_KEYWORDS,
                     "__call__($self, /, *args, **kwargs)\n--\n\n"
                     "Compile the kernel for these call arguments; return its IR list."};
PyMethodDef kRepr = {"__repr__", VELMORA_FN(repr), METH_NOARGS,
                     "__repr__($self, /)\n--\n\n\"<Class:name>\" of the kernel."};
PyMethodDef kRemoveTabs = {"_remove_tabs", VELMORA_FN(remove_tabs), VELMORA_FASTCALL,
                           "_remove_tabs($cls, source)\n--\n\n"
                           "The text without the first line's leading blanks and as many blanks after every "
                           "line feed."};

}  // namespace velmora::bind::kernel
