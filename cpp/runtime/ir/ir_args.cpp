// Arguments of an IR constructor, bound by the interpreter's rules.
#include "runtime/ir/ir_bind.h"

namespace velmora::rt {

PyObject *Args::take(const char *name) {
  Py_ssize_t nargs = args_ ? PyTuple_GET_SIZE(args_) : 0;
  PyObject *kw = nullptr;
  if (kwargs_ && PyDict_GET_SIZE(kwargs_) > 0) {
    // Keyword dicts are small: compare the keys without making a str.
    Py_ssize_t it = 0;
    PyObject *kk, *vv;
    while (PyDict_Next(kwargs_, &it, &kk, &vv)) {
      if (PyUnicode_Check(kk) && PyUnicode_CompareWithASCIIString(kk, name) == 0) {
        kw = vv;
        break;
      }
    }
  }
  if (pos_ < nargs) {
    if (kw) {
      PyErr_Format(PyExc_TypeError, "%s.__init__() got multiple values for argument '%s'", cls_, name);
      throw py::error_already_set();
    }
    return PyTuple_GET_ITEM(args_, pos_++);
  }
  pos_ = nargs + 1;  // no further positional parameter may follow a keyword one
  if (kw) {
    ++used_kw_;
    if (n_taken_ < kMaxTaken) taken_[n_taken_++] = name;
  }
  return kw;
}

py::object Args::req(const char *name) {
  PyObject *v = take(name);
  if (!v) {
    PyErr_Format(PyExc_TypeError, "%s.__init__() missing required argument: '%s'", cls_, name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

py::object Args::opt(const char *name, py::handle dflt) {
  PyObject *v = take(name);
  return py::reinterpret_borrow<py::object>(v ? v : dflt.ptr());
}

py::tuple Args::rest() {
  Py_ssize_t nargs = args_ ? PyTuple_GET_SIZE(args_) : 0;
  Py_ssize_t from = pos_ < nargs ? pos_ : nargs;
  rest_taken_ = true;
  pos_ = nargs;
  PyObject *t = PyTuple_GetSlice(args_ ? args_ : py::tuple(0).ptr(), from, nargs);
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}

void Args::init_bases() {
  Py_ssize_t nargs = args_ ? PyTuple_GET_SIZE(args_) : 0;
  if (pos_ < nargs && !rest_taken_) {
    PyErr_Format(PyExc_TypeError, "%s.__init__() takes %zd positional arguments but %zd were given", cls_, pos_ + 1,
                 nargs + 1);
    throw py::error_already_set();
  }
  PyObject *pass_on = kwargs_;
  if (!takes_kwargs_) {
    if (kwargs_ && PyDict_GET_SIZE(kwargs_) > used_kw_) {
      // Name the first keyword that no parameter took, as the interpreter does.
      Py_ssize_t it = 0;
      PyObject *kk, *vv;
      while (PyDict_Next(kwargs_, &it, &kk, &vv)) {
        bool taken = false;
        for (int i = 0; i < n_taken_ && !taken; ++i)
          taken = PyUnicode_Check(kk) && PyUnicode_CompareWithASCIIString(kk, taken_[i]) == 0;
        if (!taken) {
          PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%S'", cls_, kk);
          throw py::error_already_set();
        }
      }
      PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument", cls_);
      throw py::error_already_set();
    }
    pass_on = nullptr;
  }
  done_ = true;
  if (!along_) return chain_(self_, pass_on);
  // A class combining several bound classes: the classes after this one in
  // the chain, then this class's own fields when it is a category.
  run_along(self_, pass_on, chain_list_, chain_from_ + 1);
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
void Args::run_along(IRBase &self, PyObject *kwargs, const std::vector<const Registered *> &chain, std::size_t i) {
  if (i >= chain.size()) return init_base_fields(self, kwargs);
  const Registered *c = chain[i];
  if (c->category()) {
    run_along(self, kwargs, chain, i + 1);
    if (c->own_fields) c->own_fields(self);
    return;
  }
  Args a(c->name, nullptr, kwargs, !(c->opts & kNoKwargs), nullptr, self);
  a.chain_list_ = chain;
  a.chain_from_ = i;
  a.along_ = true;
  c->step(self, a);
}


}  // namespace velmora::rt
