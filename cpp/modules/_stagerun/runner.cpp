// The pass runner. Every pass class is reached through the kernel's
// pass_params and called without arguments, fresh for every run; the
// working list is a shallow copy of the kernel's instruction_list; every
// sequence of classes or entries is taken as a snapshot (a tuple) before
// any of its members runs, so a list changed by a pass cannot be misread.
// After the rules, the program the run holds goes from stage to stage while
// each stage's module can run it (program_stages.h); the first stage that
// cannot gets the list of objects, and so does every later one. The cyclic
// collector is paused for the whole run.
#include "runner.h"

#include <optional>
#include <string>
#include <vector>

#include "runtime/py/gc_pause.h"
#include "program_stages.h"
#include "route_switch.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::_stagerun {

namespace {

using rt::raise;
using rt::steal;


// pass_params[key] (the mapping's own KeyError when missing).
py::object item(py::handle mapping, const char *key) {
  py::str k(key);
  return steal(PyObject_GetItem(mapping.ptr(), k.ptr()));
}

// One object of every class of the sequence, all made before any runs.
std::vector<py::object> instantiate(py::handle classes) {
  py::object snapshot = steal(PySequence_Tuple(classes.ptr()));
  std::vector<py::object> objs;
  objs.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(snapshot.ptr())));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.ptr()); ++i)
    objs.push_back(steal(PyObject_CallNoArgs(PyTuple_GET_ITEM(snapshot.ptr(), i))));
  return objs;
}

py::object call_with(py::handle obj, const char *method, py::handle working, const py::dict &kw) {
  py::object m = rt::attr(obj, rt::key(method));
  py::tuple args = py::make_tuple(working);
  return steal(PyObject_Call(m.ptr(), args.ptr(), kw.ptr()));
}

py::object call_one(py::handle obj, const char *method, py::handle working) {
  py::str name(method);
  return steal(PyObject_CallMethodOneArg(obj.ptr(), name.ptr(), working.ptr()));
}

// `a, b = result`, with the interpreter's errors.
void unpack_two(py::handle result, py::object &a, py::object &b) {
  py::object it = steal(PyObject_GetIter(result.ptr()));
  py::object got[2];
  for (int i = 0; i < 2; ++i) {
    PyObject *v = PyIter_Next(it.ptr());
    if (!v) {
      if (PyErr_Occurred()) throw py::error_already_set();
      raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
    }
    got[i] = steal(v);
  }
  PyObject *extra = PyIter_Next(it.ptr());
  if (extra) {
    Py_DECREF(extra);
    raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  a = std::move(got[0]);
  b = std::move(got[1]);
}

bool class_named(py::handle obj, const char *name) {
  py::object n = steal(PyType_GetName(Py_TYPE(obj.ptr())));
  return PyUnicode_Check(n.ptr()) && PyUnicode_CompareWithASCIIString(n.ptr(), name) == 0;
}

py::object ddr_translator_class() {
  py::object mod = steal(PyImport_ImportModule("velmora.orvix._translate"));
  PyObject *cls = PyObject_GetAttrString(mod.ptr(), "PlayDDRTranslator");
  if (!cls) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    raise(PyExc_ImportError, "cannot import name 'PlayDDRTranslator' from 'velmora.orvix._translate'");
  }
  return steal(cls);
}

// The keyword set of the next rule call, for the rules module's program
// route: `self` is the kernel.
PyObject *rule_keywords(PyObject *kernel, PyObject *) {
  return rt::guarded([&]() -> PyObject * { return keyword_set(kernel, "order_ins").release().ptr(); });
}

PyMethodDef kRuleKeywords = {"keywords", VELMORA_FN(rule_keywords), METH_NOARGS,
                             "keywords()\n--\n\nThe keyword set of the next rule call."};

// The rules run on one program held by the rules module (its private
// _order_program, reached through the module object) when it can; the count
// of rules it ran, from the first, and 0 with nothing done when it cannot.
// When it stops early, next_keywords holds the keyword set already read for
// the next rule's call.
std::size_t rules_on_program(py::handle kernel, const std::vector<py::object> &rules, py::object &working,
                             bool &ddr_enabled, py::object &next_keywords) {
  if (!program_route_on()) return 0;
  py::object mod = steal(PyImport_ImportModule("velmora.orvix._rules"));
  py::object order = rt::attr(mod, rt::key("_order_program"));
  py::tuple objs(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) objs[i] = rules[i];
  py::object keywords = steal(PyCFunction_New(&kRuleKeywords, kernel.ptr()));
  // Noted first: an error of a rule on that route ends the call.
  note_stages(1);
  py::object result = steal(PyObject_CallFunctionObjArgs(order.ptr(), objs.ptr(), working.ptr(), keywords.ptr(), nullptr));
  if (result.is_none()) return 0;
  if (!PyTuple_CheckExact(result.ptr()) || PyTuple_GET_SIZE(result.ptr()) != 4)
    raise(PyExc_TypeError, "velmora.orvix._rules._order_program() gave no (count, list, enabled, keywords) result");
  const Py_ssize_t done = PyLong_AsSsize_t(PyTuple_GET_ITEM(result.ptr(), 0));
  if (done < 0 || static_cast<std::size_t>(done) > rules.size()) {
    if (!PyErr_Occurred()) raise(PyExc_ValueError, "velmora.orvix._rules._order_program() ran more rules than given");
    throw py::error_already_set();
  }
  working = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(result.ptr(), 1));
  const int enabled = PyObject_IsTrue(PyTuple_GET_ITEM(result.ptr(), 2));
  if (enabled < 0) throw py::error_already_set();
  ddr_enabled = ddr_enabled || enabled == 1;
  PyObject *next = PyTuple_GET_ITEM(result.ptr(), 3);
  if (next != Py_None) next_keywords = py::reinterpret_borrow<py::object>(next);
  return static_cast<std::size_t>(done);
}

}  // namespace

// The keyword set of a rule or translator call: a fresh copy of the
// kernel's compile_params as it is now, then `kernel`.
py::dict keyword_set(py::handle kernel, const char *callee) {
  py::object params = rt::attr(kernel, rt::key("compile_params"));
  py::dict kw;
  if (!PyDict_Check(params.ptr())) {
    int has_keys = PyObject_HasAttrString(params.ptr(), "keys");
    if (!has_keys)
      raise(PyExc_TypeError, std::string(callee) + "() argument after ** must be a mapping, not " +
                                 Py_TYPE(params.ptr())->tp_name);
  }
  if (PyDict_Merge(kw.ptr(), params.ptr(), 1) < 0) throw py::error_already_set();
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kw.ptr(), &pos, &key, &value))
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, std::string(callee) + "() keywords must be strings");
  if (PyDict_GetItemString(kw.ptr(), "kernel"))
    raise(PyExc_TypeError, std::string(callee) + "() got multiple values for keyword argument 'kernel'");
  kw["kernel"] = kernel;
  return kw;
}

bool read_enable(const py::object &rule) {
  py::object e = rt::optional_attr(rule, rt::key("enable"));
  if (!e) return false;
  int t = PyObject_IsTrue(e.ptr());
  if (t < 0) throw py::error_already_set();
  return t != 0;
}

py::object run_passes(py::handle kernel) {
  // The passes make and drop many objects (filler, lines, maps): a collection
  // started by them would walk every live object of the run, the kernel's
  // instructions and syntax trees included.
  rt::CollectorPause pause;
  note_no_route();
  note_made(-1);
  py::object working = steal(PySequence_List(rt::attr(kernel, rt::key("instruction_list")).ptr()));
  py::object params = rt::attr(kernel, rt::key("pass_params"));
  refuse_impossible_waits(kernel, working);

  // Rules.
  py::list empty;
  py::object rule_classes = steal(PyObject_CallMethod(params.ptr(), "get", "sO", "rules", empty.ptr()));
  bool ddr_enabled = false;
  std::vector<py::object> rules = instantiate(rule_classes);
  py::object next_keywords;  // null unless the program route stopped early
  const std::size_t done = rules_on_program(kernel, rules, working, ddr_enabled, next_keywords);
  if (done == 0) note_stages(0);
  for (std::size_t i = done; i < rules.size(); ++i) {
    py::dict kw = i == done && next_keywords ? py::reinterpret_borrow<py::dict>(next_keywords)
                                             : keyword_set(kernel, "order_ins");
    working = call_with(rules[i], "order_ins", working, kw);
    if (read_enable(rules[i])) ddr_enabled = true;
  }
  std::size_t on_program = is_program(working) ? 1 : 0;  // the stages the program went through
  // Held to the end of the run, for the count of the filler it made.
  const py::object program = on_program ? working : py::object();
  auto counted = [&](py::object result) {
    if (program) note_made(static_cast<std::ptrdiff_t>(made_fillers(program)));
    return result;
  };

  // Checkers (the overlap checker is skipped on the waveform-memory route).
  py::list errors;
  std::vector<py::object> checkers = instantiate(item(params, "checkers"));
  auto skipped = [&](const py::object &checker) { return ddr_enabled && class_named(checker, "OverlapChecker"); };
  std::size_t next = 0;  // the first checker not yet run
  if (is_program(working)) {
    std::vector<std::size_t> at;  // the positions of the checkers that run
    for (std::size_t i = 0; i < checkers.size(); ++i)
      if (!skipped(checkers[i])) at.push_back(i);
    py::tuple given(at.size());
    for (std::size_t j = 0; j < at.size(); ++j) given[j] = checkers[at[j]];
    note_stages(2);  // an error of a checker on the program ends the run with the note made
    const std::optional<std::size_t> ran = at.empty() ? std::optional<std::size_t>(0)
                                                      : checks_on_program(given, working, errors);
    if (ran) next = *ran == at.size() ? checkers.size() : at[*ran];
    if (next == checkers.size()) on_program = 2;  // the stage counts when every checker ran on the program
    note_stages(on_program);
    if (next < checkers.size()) hand_on(working);
  }
  for (std::size_t i = next; i < checkers.size(); ++i) {
    if (skipped(checkers[i])) continue;
    py::object result = call_one(checkers[i], "check_ir", working);
    py::object found;
    unpack_two(result, working, found);
    py::object entries = steal(PySequence_Tuple(found.ptr()));
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(entries.ptr()); ++j)
      if (PyList_Append(errors.ptr(), PyTuple_GET_ITEM(entries.ptr(), j)) < 0) throw py::error_already_set();
  }
  // The findings may name a group owner's copy, which the kernel then sees as
  // the list route shows it: with its group.
  give_named_groups(working, errors);
  steal(PyObject_CallMethod(kernel.ptr(), "with_error", "O", errors.ptr()));

  // Optimisers.
  std::vector<py::object> optimizers = instantiate(item(params, "optimizers"));
  next = 0;
  if (is_program(working)) {
    py::tuple given(optimizers.size());
    for (std::size_t i = 0; i < optimizers.size(); ++i) given[i] = optimizers[i];
    note_stages(3);
    const std::optional<std::size_t> ran =
        optimizers.empty() ? std::optional<std::size_t>(0) : optimizers_on_program(given, working);
    if (ran) next = *ran;
    if (next == optimizers.size()) on_program = 3;
    note_stages(on_program);
    if (next < optimizers.size()) hand_on(working);
  }
  for (std::size_t i = next; i < optimizers.size(); ++i) working = call_one(optimizers[i], "optimize_ir", working);

  // Translator.
  py::object translator_class = ddr_enabled ? ddr_translator_class() : item(params, "translate");
  py::object translator = steal(PyObject_CallNoArgs(translator_class.ptr()));
  py::dict keywords = keyword_set(kernel, "translate_ir");
  if (is_program(working)) {
    note_stages(4);
    py::object result = translation_on_program(translator, working, keywords);
    if (result) return counted(std::move(result));
    note_stages(on_program);
    hand_on(working);
  }
  return counted(call_with(translator, "translate_ir", working, keywords));
}

}  // namespace velmora::bind::_stagerun
