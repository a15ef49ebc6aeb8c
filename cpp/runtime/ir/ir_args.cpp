// Arguments of an IR constructor, bound by the runtime's argument binder to
// the parameter list of the class's record.
#include "runtime/ir/ir_bind.h"

#include <memory>
#include <string>

namespace velmora::rt {

namespace detail {

const Signature *constructor_params(const char *name, const char *record_params) {
  std::string_view text(record_params ? record_params : "");
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    PyErr_Format(PyExc_ImportError, "IR class %s: the record's parameters %s are not one parenthesised list", name,
                 record_params ? record_params : "(none)");
    throw py::error_already_set();
  }
  text = text.substr(1, text.size() - 2);
  std::string params = "self";
  if (text.find_first_not_of(' ') != std::string_view::npos) params.append(", ").append(text);
  // kept for the process's lifetime: the bound class refers to it
  auto sig = std::make_unique<Signature>((std::string(name) + ".__init__").c_str(), params.c_str(), "");
  if (!sig->fault().empty()) {
    PyErr_Format(PyExc_ImportError, "IR class %s: malformed parameter list %s: %s", name, record_params,
                 sig->fault().c_str());
    throw py::error_already_set();
  }
  return sig.release();
}

}  // namespace detail

Args::Args(const Registered &cls, PyObject *obj, PyObject *args, PyObject *kwargs, Chain chain, IRBase &self)
    : cls_(cls), obj_(obj), chain_(chain), self_(self) {
  if (!cls.params) {
    PyErr_Format(PyExc_SystemError, "IR class %s has no constructor parameters", cls.name ? cls.name : "(unnamed)");
    throw py::error_already_set();
  }
  nargs_ = args ? PyTuple_GET_SIZE(args) : 0;
  nkw_ = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  const std::size_t total = 1 + static_cast<std::size_t>(nargs_ + nkw_);
  PyObject **stack = inline_;
  if (total > kInline) {
    spill_.resize(total);
    stack = spill_.data();
  }
  stack[0] = obj;
  for (Py_ssize_t i = 0; i < nargs_; ++i) stack[1 + i] = PyTuple_GET_ITEM(args, i);  // the tuple holds them
  if (nkw_ > 0) {
    PyObject *names = PyTuple_New(nkw_);
    if (!names) throw py::error_already_set();
    kwnames_ = py::reinterpret_steal<py::object>(names);
    Py_ssize_t it = 0, k = 0;
    PyObject *key, *val;
    // No user code runs while the dict is read: keys are texts, compared by
    // the binder without calling their methods.
    while (k < nkw_ && PyDict_Next(kwargs, &it, &key, &val)) {
      PyTuple_SET_ITEM(names, k, Py_NewRef(key));
      stack[1 + nargs_ + k] = Py_NewRef(val);  // released by ~Args
      ++k;
    }
    nkw_ = k;
  }
  stack_ = stack;
  try {
    bound_ = cls.params->bind(stack, 1 + nargs_, nkw_ > 0 ? kwnames_.ptr() : nullptr);
  } catch (...) {
    release_keyword_values();
    throw;
  }
}

Args::~Args() { release_keyword_values(); }

void Args::release_keyword_values() {
  for (Py_ssize_t k = 0; k < nkw_; ++k) Py_DECREF(stack_[1 + nargs_ + k]);
  nkw_ = 0;
}

py::object Args::value(std::size_t i) const {
  if (i + 1 >= cls_.params->size()) {
    PyErr_Format(PyExc_SystemError, "%s() has no parameter %zu", cls_.params->name(), i);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(bound_.get(i + 1));
}

bool Args::was_given(std::size_t i) const {
  if (i + 1 >= cls_.params->size()) {
    PyErr_Format(PyExc_SystemError, "%s() has no parameter %zu", cls_.params->name(), i);
    throw py::error_already_set();
  }
  return bound_.given(i + 1);
}

// The keyword arguments no named parameter took (`**kwargs`), or null when
// there are none or the list has no `**kwargs`.
PyObject *Args::extra_keywords() const {
  if (nkw_ == 0 || !cls_.params->has_varkw()) return nullptr;
  const std::vector<Signature::Param> &params = cls_.params->params();
  const std::size_t by_position = static_cast<std::size_t>(nargs_) + 1;  // the receiver and the positional ones
  Py_ssize_t by_name = 0;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (bound_.given(i) && (i >= by_position || params[i].kind == Signature::Kind::keyword_only)) ++by_name;
  if (by_name == nkw_) return nullptr;
  return bound_.varkw().ptr();  // held by bound_
}

void Args::init_bases() {
  PyObject *pass_on = extra_keywords();
  done_ = true;
  if (!along_) return chain_(self_, pass_on);
  // A class combining several bound classes: the classes after this one in
  // the chain, then this class's own fields when it is a category.
  run_along(self_, obj_, pass_on, chain_list_, chain_from_ + 1);
  const Registered *self_cls = chain_list_[chain_from_];
  if (self_cls->own_fields) self_cls->own_fields(self_);
}

void Args::along(const TypeInfo &ti, const Registered *from) {
  for (std::size_t i = 0; i < ti.chain.size(); ++i) {
    if (ti.chain[i] == from) {
      chain_list_ = ti.chain;
      chain_from_ = i;
      along_ = true;
      return;
    }
  }
}

// Python's cooperative construction along the chain from index i: each
// class's __init__ takes its own parameters from the keyword arguments, lets
// the classes after it run (super().__init__(**kwargs)), then sets its own
// fields; IRBase's fields come first.
void Args::run_along(IRBase &self, PyObject *obj, PyObject *kwargs, const std::vector<const Registered *> &chain,
                     std::size_t i) {
  if (i >= chain.size()) return init_base_fields(self, kwargs);
  const Registered *c = chain[i];
  if (c->category()) {
    run_along(self, obj, kwargs, chain, i + 1);
    if (c->own_fields) c->own_fields(self);
    return;
  }
  Args a(*c, obj, nullptr, kwargs, nullptr, self);
  a.chain_list_ = chain;
  a.chain_from_ = i;
  a.along_ = true;
  c->step(self, a);
}

}  // namespace velmora::rt
