// The pass runner. Every pass class is reached through the kernel's
// pass_params and called without arguments, fresh for every run; the
// working list is a shallow copy of the kernel's instruction_list; every
// sequence of classes or entries is taken as a snapshot (a tuple) before
// any of its members runs, so a list changed by a pass cannot be misread.
// Each stage is handed over to its module in one call (rt::run_stage with an
// rt::Handover): the rules make the program the run holds when they can, and
// it goes from stage to stage while each stage's module can run it; the
// first stage that cannot gets the list of objects, and so does every later
// one. The run keeps its note of how far the program went (route_switch.h).
// The cyclic collector is paused for the whole run.
#include "runner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "program_stages.h"
#include "route_switch.h"
#include "runtime/ir/stage_handover.h"
#include "runtime/py/str_keys.h"
#include "runtime/py/gc_pause.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::_stagerun {

namespace {

using rt::Handover;
using rt::raise;
using rt::Stage;
using rt::steal;

// pass_params[key] (the mapping's own KeyError when missing).
py::object item(py::handle mapping, PyObject *key) { return steal(PyObject_GetItem(mapping.ptr(), key)); }

// One object of every class of the sequence, all made before any runs.
py::tuple instantiate(py::handle classes) {
  py::object snapshot = steal(PySequence_Tuple(classes.ptr()));
  const Py_ssize_t n = PyTuple_GET_SIZE(snapshot.ptr());
  py::tuple objs(n);
  for (Py_ssize_t i = 0; i < n; ++i)
    PyTuple_SET_ITEM(objs.ptr(), i, steal(PyObject_CallNoArgs(PyTuple_GET_ITEM(snapshot.ptr(), i))).release().ptr());
  return objs;
}

py::object call_with(py::handle obj, PyObject *method, py::handle working, const py::dict &kw) {
  py::object m = rt::attr(obj, method);
  PyObject *args[] = {working.ptr()};
  return steal(PyObject_VectorcallDict(m.ptr(), args, 1, kw.ptr()));
}

py::object call_one(py::handle obj, PyObject *method, py::handle working) {
  return steal(PyObject_CallMethodOneArg(obj.ptr(), method, working.ptr()));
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
  static PyObject *const name = rt::key("velmora.orvix._translate");
  static PyObject *const cls_name = rt::key("PlayDDRTranslator");
  py::object mod = rt::imported(name);
  PyObject *cls = PyObject_GetAttr(mod.ptr(), cls_name);
  if (!cls) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    raise(PyExc_ImportError, "cannot import name 'PlayDDRTranslator' from 'velmora.orvix._translate'");
  }
  return steal(cls);
}

// The pass objects of `objs` at `at`, as a tuple.
py::tuple picked(const py::tuple &objs, const std::vector<std::size_t> &at) {
  py::tuple given(at.size());
  for (std::size_t j = 0; j < at.size(); ++j) given[j] = objs[at[j]];
  return given;
}

// The keyword sets of the rules a stage module runs itself, one per call as
// keyword_set makes them (compile_params looked up on the kernel every time).
class RuleKeywords {
 public:
  explicit RuleKeywords(py::handle kernel) : kernel_(py::reinterpret_borrow<py::object>(kernel)) {}

  py::object next() {
    static PyObject *const compile_params = rt::key("compile_params");
    py::object params = rt::attr(kernel_, compile_params);
    return keyword_set_from(kernel_, params, "order_ins");
  }

 private:
  py::object kernel_;  // held: the keyword function may outlive the run
};

// One run over a kernel: the working list (or the program), what the stages
// found, and the note of how far the program went, kept as the last run's
// when the run ends, by its result or by an error.
class Run {
 public:
  explicit Run(py::handle kernel) : kernel_(py::reinterpret_borrow<py::object>(kernel)) {}
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
  ~Run() { keep_last(note_); }

  py::object passes() {
    static PyObject *const instruction_list = rt::key("instruction_list");
    static PyObject *const pass_params = rt::key("pass_params");
    working_ = steal(PySequence_List(rt::attr(kernel_, instruction_list).ptr()));
    params_ = rt::attr(kernel_, pass_params);
    refuse_impossible_waits(kernel_, working_);
    rules();
    checkers();
    optimizers();
    return counted(translator());
  }

 private:
  // Rules.
  void rules() {
    static PyObject *const get = rt::key("get");
    static PyObject *const rules_key = rt::key("rules");
    static PyObject *const order_ins = rt::key("order_ins");
    py::list empty;
    py::object rule_classes = steal(PyObject_CallMethodObjArgs(params_.ptr(), get, rules_key, empty.ptr(), nullptr));
    py::tuple rules = instantiate(rule_classes);
    Handover h;
    if (program_route_on()) {
      h.passes = rules;
      h.working = working_;
      h.next_keywords = [keywords = std::make_shared<RuleKeywords>(kernel_)] { return keywords->next(); };
      note_.stages(1);  // noted first: an error of a rule on that route ends the run
      rt::run_stage(Stage::rules, h);
      if (h.took) {
        working_ = std::move(h.working);
        ddr_enabled_ = h.enabled;
      }
    }
    const std::size_t done = h.took ? h.done : 0;
    if (done == 0) note_.stages(0);
    const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(rules.ptr()));
    for (std::size_t i = done; i < n; ++i) {
      py::dict kw = i == done && h.read_keywords ? py::reinterpret_borrow<py::dict>(h.read_keywords)
                                                 : keyword_set(kernel_, "order_ins");
      working_ = call_with(rules[i], order_ins, working_, kw);
      if (read_enable(rules[i])) ddr_enabled_ = true;
    }
    on_program_ = is_program(working_) ? 1 : 0;
    if (on_program_) program_ = working_;  // held to the end of the run, for the count of the filler it made
  }

  // Checkers (the overlap checker is skipped on the waveform-memory route).
  void checkers() {
    static PyObject *const checkers_key = rt::key("checkers");
    static PyObject *const check_ir = rt::key("check_ir");
    py::tuple checkers = instantiate(item(params_, checkers_key));
    const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(checkers.ptr()));
    auto skipped = [&](std::size_t i) { return ddr_enabled_ && class_named(checkers[i], "OverlapChecker"); };
    std::size_t next = 0;  // the first checker not yet run
    if (is_program(working_)) {
      std::vector<std::size_t> at;  // the positions of the checkers that run
      for (std::size_t i = 0; i < n; ++i)
        if (!skipped(i)) at.push_back(i);
      Handover h;
      h.passes = picked(checkers, at);
      h.working = working_;
      h.findings = errors_;
      note_.stages(2);  // an error of a checker on the program ends the run with the note made
      if (at.empty()) {
        h.took = true;
      } else {
        rt::run_stage(Stage::checkers, h);
      }
      if (h.took) next = h.done == at.size() ? n : at[h.done];
      if (next == n) on_program_ = 2;  // the stage counts when every checker ran on the program
      note_.stages(on_program_);
      if (next < n) hand_on(working_);
    }
    for (std::size_t i = next; i < n; ++i) {
      if (skipped(i)) continue;
      py::object result = call_one(checkers[i], check_ir, working_);
      py::object found;
      unpack_two(result, working_, found);
      py::object entries = steal(PySequence_Tuple(found.ptr()));
      for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(entries.ptr()); ++j)
        rt::check(PyList_Append(errors_.ptr(), PyTuple_GET_ITEM(entries.ptr(), j)) == 0);
    }
    // The findings may name a group owner's copy, which the kernel then sees as
    // the list route shows it: with its group.
    give_named_groups(working_, errors_);
    static PyObject *const with_error = rt::key("with_error");
    steal(PyObject_CallMethodOneArg(kernel_.ptr(), with_error, errors_.ptr()));
  }

  // Optimisers.
  void optimizers() {
    static PyObject *const optimizers_key = rt::key("optimizers");
    static PyObject *const optimize_ir = rt::key("optimize_ir");
    py::tuple optimizers = instantiate(item(params_, optimizers_key));
    const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(optimizers.ptr()));
    std::size_t next = 0;
    if (is_program(working_)) {
      Handover h;
      h.passes = optimizers;
      h.working = working_;
      note_.stages(3);
      if (n > 0) rt::run_stage(Stage::optimizers, h);
      if (h.took) next = h.done;
      if (next == n) on_program_ = 3;
      note_.stages(on_program_);
      if (next < n) hand_on(working_);
    }
    for (std::size_t i = next; i < n; ++i) working_ = call_one(optimizers[i], optimize_ir, working_);
  }

  // Translator.
  py::object translator() {
    static PyObject *const translate_key = rt::key("translate");
    static PyObject *const translate_ir = rt::key("translate_ir");
    py::object translator_class = ddr_enabled_ ? ddr_translator_class() : item(params_, translate_key);
    py::object translator = steal(PyObject_CallNoArgs(translator_class.ptr()));
    py::dict keywords = keyword_set(kernel_, "translate_ir");
    if (is_program(working_)) {
      Handover h;
      h.passes = py::make_tuple(translator);
      h.working = working_;
      h.keywords = keywords;
      note_.stages(4);
      rt::run_stage(Stage::translator, h);
      if (h.took) return std::move(h.result);
      note_.stages(on_program_);
      hand_on(working_);
    }
    return call_with(translator, translate_ir, working_, keywords);
  }

  py::object counted(py::object result) {
    if (program_) note_.made = static_cast<std::ptrdiff_t>(made_fillers(program_));
    return result;
  }

  py::object kernel_;
  py::object params_;
  py::object working_;
  py::object program_;  // the program the rules made, when they did
  py::list errors_;
  bool ddr_enabled_ = false;
  std::size_t on_program_ = 0;  // the stages the program went through
  RouteNote note_;
};

}  // namespace


// The keyword set of a rule or translator call: a fresh copy of the
// kernel's compile_params as it is now, then `kernel`.
py::dict keyword_set(py::handle kernel, const char *callee) {
  static PyObject *const compile_params = rt::key("compile_params");
  return keyword_set_from(kernel, rt::attr(kernel, compile_params), callee);
}

py::dict keyword_set_from(py::handle kernel, const py::object &params, const char *callee) {
  static PyObject *const keys = rt::key("keys");
  static PyObject *const kernel_key = rt::key("kernel");
  py::dict kw;
  if (!PyDict_Check(params.ptr())) {
    int has_keys = PyObject_HasAttr(params.ptr(), keys);
    if (!has_keys)
      raise(PyExc_TypeError, std::string(callee) + "() argument after ** must be a mapping, not " +
                                 Py_TYPE(params.ptr())->tp_name);
  }
  if (PyDict_Merge(kw.ptr(), params.ptr(), 1) < 0) throw py::error_already_set();
  if (!rt::only_str_keys(kw.ptr())) raise(PyExc_TypeError, std::string(callee) + "() keywords must be strings");
  const Py_ssize_t given = PyDict_GET_SIZE(kw.ptr());
  if (!PyDict_SetDefault(kw.ptr(), kernel_key, kernel.ptr())) throw py::error_already_set();
  if (PyDict_GET_SIZE(kw.ptr()) == given)  // `kernel` was there already
    raise(PyExc_TypeError, std::string(callee) + "() got multiple values for keyword argument 'kernel'");
  return kw;
}

bool read_enable(const py::object &rule) {
  static PyObject *const enable = rt::key("enable");
  py::object e = rt::optional_attr(rule, enable);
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
  Run run(kernel);
  return run.passes();
}

}  // namespace velmora::bind::_stagerun
