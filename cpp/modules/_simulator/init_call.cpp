/*
 * Flattens a call's tuple and dict into one owned tuple, positional values first and keyword
 * values after, with the names in a second tuple, and gives both to the signature's binder.
 */
#include "init_call.h"

namespace velmora::bind::simulator {

InitCall::InitCall(PyObject *args, PyObject *kwargs) {
  nargs_ = args ? PyTuple_GET_SIZE(args) : 0;
  const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  values_ = steal(PyTuple_New(nargs_ + nkw));
  for (Py_ssize_t i = 0; i < nargs_; ++i) {
    PyObject *item = PyTuple_GET_ITEM(args, i);
    Py_INCREF(item);
    PyTuple_SET_ITEM(values_.ptr(), i, item);
  }
  if (nkw == 0) return;
  kwnames_ = steal(PyTuple_New(nkw));
  // PyDict_Next runs no Python code: the size read above holds throughout
  Py_ssize_t pos = 0, k = 0;
  PyObject *key, *value;
  while (k < nkw && PyDict_Next(kwargs, &pos, &key, &value)) {
    Py_INCREF(key);
    PyTuple_SET_ITEM(kwnames_.ptr(), k, key);
    Py_INCREF(value);
    PyTuple_SET_ITEM(values_.ptr(), nargs_ + k, value);
    ++k;
  }
}

rt::BoundArgs InitCall::bind(const rt::Signature &sig) const {
  // nargs_ counts positional values only: for f(1, a=2), values_ is (1, 2), nargs_ is 1 and
  // kwnames_ is ("a",).
  return sig.bind(PySequence_Fast_ITEMS(values_.ptr()), nargs_, kwnames_ ? kwnames_.ptr() : nullptr);
}

}  // namespace velmora::bind::simulator
