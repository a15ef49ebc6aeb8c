#include "settings_access.h"

#include <cstring>

#include "numbers.h"

namespace velmora::bind::cmdforge {

py::object config() {
  PyObject *c = PyDict_GetItemWithError(st().module_dict, st().n.global_config);
  if (!c) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'global_config' is not defined");
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(c);
}

py::object cfg(PyObject *key) {
  py::object c = config();
  return steal(PyObject_GetItem(c.ptr(), key));
}

void FastSettings::load() {
  PyObject *c = PyDict_GetItem(st().module_dict, st().n.global_config);
  if (c && !PyDict_CheckExact(c)) c = nullptr;
  auto get = [c](PyObject *key, double &d) {
    PyObject *v = c ? dict_get(c, key) : nullptr;
    return v && exact_number(v, d);
  };
  rate_ok = get(st().n.OUTSrate, rate);
  pzs_ok = get(st().n.play_zero_step, pzs);
  estep_ok = get(st().n.envelope_step, estep) && estep != 0.0;
  cstep_ok = get(st().n.capture_step, cstep) && cstep != 0.0;
  maxw_ok = get(st().n.max_capture_width, maxw);
  if (rate_ok && rate == 0.0) rate_ok = false;
  // Name this snapshot: same values (bit for bit) as the last one loaded
  // keep its number, anything else gets a new one.
  struct Last {
    bool valid = false;
    bool ok[5];
    double v[5];
    std::uint32_t gen = 0;
  };
  static Last *last = new Last();  // leaked: outlives the interpreter
  const bool ok_now[5] = {rate_ok, pzs_ok, estep_ok, cstep_ok, maxw_ok};
  const double v_now[5] = {rate, pzs, estep, cstep, maxw};
  if (!last->valid || std::memcmp(last->ok, ok_now, sizeof ok_now) != 0 ||
      std::memcmp(last->v, v_now, sizeof v_now) != 0) {
    last->valid = true;
    std::memcpy(last->ok, ok_now, sizeof ok_now);
    std::memcpy(last->v, v_now, sizeof v_now);
    ++last->gen;
  }
  gen = last->gen;
}

}  // namespace velmora::bind::cmdforge
