// Arguments of an IR constructor, bound by the runtime's argument binder to
// the parameter list of the class's record.
#include "runtime/ir/ir_bind.h"

#include <memory>
#include <string>

namespace velmora::rt {

namespace detail {

const InitParams *constructor_params(const char *name, const char *record_params) {
  std::string_view text(record_params ? record_params : "");
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    PyErr_Format(PyExc_ImportError, "IR class %s: the record's parameters %s are not one parenthesised list", name,
                 record_params ? record_params : "(none)");
    throw py::error_already_set();
  }
  text = text.substr(1, text.size() - 2);
  std::string params = "self";
  if (text.find_first_not_of(' ') != std::string_view::npos) params.append(", ").append(text);
  auto made = std::make_unique<InitParams>((std::string(name) + ".__init__").c_str(), params.c_str());
  const Signature &sig = made->signature;
  if (!sig.fault().empty()) {
    PyErr_Format(PyExc_ImportError, "IR class %s: malformed parameter list %s: %s", name, record_params,
                 sig.fault().c_str());
    throw py::error_already_set();
  }
  for (const Signature::Param &p : sig.params()) {
    if (p.kind == Signature::Kind::positional_only) continue;
    PyObject *n = PyUnicode_InternFromString(p.name.c_str());
    if (!n) throw py::error_already_set();
    made->keyword_names.push_back(n);
  }
  return made.release();  // kept for the process's lifetime: the bound class refers to it
}

}  // namespace detail

namespace {

// Whether keyword `key` names a parameter of `p` (interned names compare by
// identity; a text subclass by its text, without calling its methods).
bool names_a_parameter(const InitParams &p, PyObject *key) {
  for (PyObject *n : p.keyword_names)
    if (n == key) return true;
  // an interned text equal to a name would be that name
  if (PyUnicode_CheckExact(key) && PyUnicode_CHECK_INTERNED(key)) return false;
  for (PyObject *n : p.keyword_names)
    if (PyUnicode_Check(key) && PyUnicode_Compare(key, n) == 0) return true;
  return false;
}

}  // namespace

Args::Args(const Registered &cls, PyObject *obj, PyObject *args, PyObject *kwargs, Chain chain, IRBase &self)
    : cls_(cls),
      sig_(cls.params->signature),
      obj_(obj),
      chain_(chain),
      self_(self),
      kwargs_(kwargs),
      bound_(bind_call(obj, args, kwargs)) {}

BoundArgs Args::bind_call(PyObject *obj, PyObject *args, PyObject *kwargs) {
  nargs_ = args ? PyTuple_GET_SIZE(args) : 0;
  const Py_ssize_t given_kw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  const std::size_t total = 1 + static_cast<std::size_t>(nargs_ + given_kw);
  PyObject **stack = inline_;
  if (total > kInline) {
    spill_.resize(total);
    stack = spill_.data();
  }
  stack[0] = obj;
  for (Py_ssize_t i = 0; i < nargs_; ++i) stack[1 + i] = PyTuple_GET_ITEM(args, i);  // the tuple holds them
  stack_ = stack;
  if (given_kw > 0) {
    const InitParams &params = *cls_.params;
    // The keywords that name a parameter go to the binder; with `**kwargs`
    // the others go on to the bases in the call's dict, without it the
    // binder refuses them. No user code runs while the dict is read.
    const bool takes_extra = sig_.has_varkw();
    PyObject *names_inline[kInline];
    std::vector<PyObject *> names_spill;
    PyObject **kn = names_inline;
    if (given_kw > static_cast<Py_ssize_t>(kInline)) {
      names_spill.resize(static_cast<std::size_t>(given_kw));
      kn = names_spill.data();
    }
    Py_ssize_t it = 0;
    PyObject *key, *val;
    while (PyDict_Next(kwargs, &it, &key, &val)) {
      if (takes_extra && !names_a_parameter(params, key)) continue;
      kn[nkw_] = key;
      stack[1 + nargs_ + nkw_] = Py_NewRef(val);  // released by ~Args
      ++nkw_;
    }
    if (nkw_ > 0) {
      PyObject *t = PyTuple_New(nkw_);
      if (!t) {
        release_keyword_values();
        throw py::error_already_set();
      }
      for (Py_ssize_t k = 0; k < nkw_; ++k) PyTuple_SET_ITEM(t, k, Py_NewRef(kn[k]));
      kwnames_ = py::reinterpret_steal<py::object>(t);
    }
  }
  // Only the receiver to bind (a class without named parameters called with
  // no argument for the binder): nothing can be refused, nothing is read.
  if (nargs_ == 0 && nkw_ == 0 && sig_.size() == 1) return BoundArgs();
  try {
    return sig_.bind(stack, 1 + nargs_, nkw_ > 0 ? kwnames_.ptr() : nullptr);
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
  if (i + 1 >= sig_.size()) {
    PyErr_Format(PyExc_SystemError, "%s() has no parameter %zu", sig_.name(), i);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(bound_.get(i + 1));
}

bool Args::was_given(std::size_t i) const {
  if (i + 1 >= sig_.size()) {
    PyErr_Format(PyExc_SystemError, "%s() has no parameter %zu", sig_.name(), i);
    throw py::error_already_set();
  }
  return bound_.given(i + 1);
}

void Args::init_bases() {
  // the call's keywords, those the parameters took among them, as a
  // cooperative __init__ passes **kwargs on (the bases read only theirs)
  PyObject *pass_on = sig_.has_varkw() && kwargs_ && PyDict_GET_SIZE(kwargs_) > 0 ? kwargs_ : nullptr;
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
