// The kernel's life: construction, clear, parse, call, repr and the dedent
// of its source text.
#include "attribute_names.h"
#include "method_records.h"
#include "module_state.h"
#include "source_cache.h"
#include "text_conversion.h"
#include "tree_handoff.h"
#include "walk_support.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "core/kernel/source_text.h"
#include "core/stagerun/default_passes.h"
#include "runtime/py/gc_pause.h"

#include <iterator>

namespace velmora::bind::kernel {
namespace {

// The settings of a new kernel, in their order (new values every time).
py::dict new_compile_params() {
  static PyObject *const keys[] = {rt::key("trig_align_time"), rt::key("ddr_play_bwidth"), rt::key("da_srate"),
                                   rt::key("ad_srate"), rt::key("base_clock"), rt::key("target_chnl_type")};
  py::object values[] = {py::int_(11), py::int_(2), py::float_(8e9), py::float_(8e9), py::float_(3.2e-8),
                         py::str("da")};
  py::dict d;
  for (std::size_t i = 0; i < std::size(keys); ++i)
    if (PyDict_SetItem(d.ptr(), keys[i], values[i].ptr()) < 0) throw py::error_already_set();
  return d;
}

// The pass classes by name, in the order of their lists: rules, checkers,
// optimizers, then the translator (core/stagerun/default_passes.h: the rules
// and checkers by the places their records give them).
constexpr auto kPassNames = velmora::stagerun::kDefaultPassNames;
constexpr std::size_t kRuleCount = velmora::stagerun::kDefaultRuleCount, kCheckerCount = velmora::stagerun::kDefaultCheckerCount,
                      kOptimizerCount = velmora::stagerun::kDefaultOptimizerCount;
constexpr std::size_t kPassCount = std::size(kPassNames);
static_assert(kRuleCount + kCheckerCount + kOptimizerCount + 1 == kPassCount);

// The pass classes as the module namespace names them now, looked up at
// every construction (NameError for an unbound name, as the look-up by name
// gives).
struct PassClasses {
  py::object classes[kPassCount];
};

void pass_classes(PassClasses &p) {
  static PyObject *const *names = [] {
    auto *made = new PyObject *[kPassCount];
    for (std::size_t i = 0; i < kPassCount; ++i) made[i] = rt::key(kPassNames[i]);
    return made;
  }();
  for (std::size_t i = 0; i < kPassCount; ++i) p.classes[i] = global(names[i]);
}

py::list class_list(const PassClasses &p, std::size_t from, std::size_t count) {
  PyObject *list = PyList_New(static_cast<Py_ssize_t>(count));
  if (!list) throw py::error_already_set();
  for (std::size_t i = 0; i < count; ++i)
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), p.classes[from + i].inc_ref().ptr());
  return py::reinterpret_steal<py::list>(list);
}

// The pass classes as the module namespace names them now, in new lists.
py::dict new_pass_params() {
  static PyObject *const keys[] = {rt::key("rules"), rt::key("checkers"), rt::key("optimizers"),
                                   rt::key("translate")};
  PassClasses p;
  pass_classes(p);
  py::object values[] = {class_list(p, 0, kRuleCount), class_list(p, kRuleCount, kCheckerCount),
                         class_list(p, kRuleCount + kCheckerCount, kOptimizerCount), p.classes[kPassCount - 1]};
  py::dict d;
  for (std::size_t i = 0; i < std::size(keys); ++i)
    if (PyDict_SetItem(d.ptr(), keys[i], values[i].ptr()) < 0) throw py::error_already_set();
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

py::object kernel_init(py::handle self_arg, py::handle func_arg, py::handle args, py::handle kwargs,
                       py::handle src_arg) {
  PyObject *self = self_arg.ptr();
  rt::CollectorPause pause;  // the source's syntax tree is made here
  py::object func = py::reinterpret_borrow<py::object>(func_arg), src = py::reinterpret_borrow<py::object>(src_arg);
  // Everything is read and built first: a failure sets no attribute.
  py::object source = py::none(), tree, name;
  if (!func.is_none()) {
    py::object text = src.is_none() ? function_source(func) : src;
    source = rt::call_method(self, names()._remove_tabs, text);
    tree = parse_and_offer(self, source);
    name = rt::attr(func, names().__name__);
  } else if (!src.is_none()) {
    source = rt::call_method(self, names()._remove_tabs, src);
    tree = parse_and_offer(self, source);
    name = py::str("program");
  } else {
    tree = state().ast_constant(py::none());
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
}

py::object clear(py::handle self) {
  reset_tables(self.ptr());
  return py::none();
}

py::object parse(py::handle self) {
  rt::CollectorPause pause;
  rt::call_method(self, names().clear);
  py::object text = rt::attr(self, names().top_src);
  py::object tree = take_tree(self.ptr(), text.ptr());
  if (!tree) tree = parse_source(text);
  rt::set_attr(self, names().top_node, tree);
  visit(self, tree);  // the visitor's dispatch, in C++ while it is the visitor's own (walk_support.h)
  return rt::attr(self, names().instruction_list);
}

py::object show(py::handle) { return py::none(); }

// The call's arguments as a new tuple and a new dict (the binder's own).
py::object call_kernel(py::handle self, const rt::BoundArgs &a) {
  rt::set_attr(self, names().func_args, a.varargs());
  rt::set_attr(self, names().func_kwargs, a.varkw());
  rt::call_method(self, names().parse);
  return rt::attr(self, names().instruction_list);
}

py::object repr(py::handle self) {
  // The class's own __name__ (a class renamed to a text with dots keeps them).
  py::str cls = as_text(rt::attr(py::handle(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))), names().__name__));
  py::str name = as_text(rt::attr(self, names().name));
  PyObject *r = PyUnicode_FromFormat("<%U:%U>", cls.ptr(), name.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object remove_tabs(py::handle source) {
  if (!PyUnicode_Check(source.ptr())) rt::raise_arg_type("source", "str", source);
  const Py_ssize_t len = PyUnicode_GET_LENGTH(source.ptr());
  if (len == 0 || PyUnicode_READ_CHAR(source.ptr(), 0) != ' ') {
    PyObject *s = PyUnicode_FromObject(source.ptr());  // the text unchanged, as a plain str
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
  }
  return from_utf8(velmora::kernel::remove_leading_blanks(utf8(source)));
}

const rt::Signature kClearSig{"clear", "$self, /", "Replace the symbol tables, counters and IR list with new empty ones."};
const rt::Signature kParseSig{"parse", "$self, /", "Compile the kernel for its stored call arguments; return its IR list."};
const rt::Signature kShowSig{"show", "$self, /", "Do nothing."};
const rt::Signature kCallSig{"__call__", "$self, /, *args, **kwargs",
                             "Compile the kernel for these call arguments; return its IR list."};
const rt::Signature kReprSig{"__repr__", "$self, /", "\"<Class:name>\" of the kernel."};
const rt::Signature kRemoveTabsSig{"_remove_tabs", "$cls, source",
                                   "The text without the first line's leading blanks and as many blanks after every "
                                   "line feed."};

}  // namespace

const rt::Signature kKernelInitSig{"__init__", "self, func=None, args=None, kwargs=None, src=None",
                                   "Build a kernel from a function (its source, or `src` when given) or from source "
                                   "text; compiles nothing."};
PyMethodDef kKernelInit = rt::function_def<kernel_init, kKernelInitSig>();
PyMethodDef kClear = rt::method_def<clear, kClearSig>();
PyMethodDef kParse = rt::method_def<parse, kParseSig>();
PyMethodDef kShow = rt::method_def<show, kShowSig>();
PyMethodDef kCall = rt::method_def<call_kernel, kCallSig>();
PyMethodDef kRepr = rt::method_def<repr, kReprSig>();
PyMethodDef kRemoveTabs = rt::function_def<remove_tabs, kRemoveTabsSig>();

}  // namespace velmora::bind::kernel
