/*
 * Looks up global_config in the module's dict anew on each call, either to read one setting
 * through the mapping protocol or to copy five numbers into a FastSettings. The first route raises
 * Python errors; load() instead records a setting it cannot use as a false flag.
 */
#include "settings_access.h"

#include <cstring>

#include "numbers.h"

namespace velmora::bind::cmdforge {

py::object config() {
  PyObject *c = PyDict_GetItemWithError(st().module_dict, st().n.global_config);
  if (!c) {
    // A null without a pending error means the name is absent; an error from the lookup itself is
    // passed on unchanged.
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
  // Dict calls would bypass a subclass's own __getitem__, so a table that is not an exact dict
  // leaves all five flags false.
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
}

bool FastSettings::same_as(const FastSettings &o) const {
  const bool ok[5] = {rate_ok, pzs_ok, estep_ok, cstep_ok, maxw_ok};
  const bool ok_o[5] = {o.rate_ok, o.pzs_ok, o.estep_ok, o.cstep_ok, o.maxw_ok};
  const double v[5] = {rate, pzs, estep, cstep, maxw};
  const double v_o[5] = {o.rate, o.pzs, o.estep, o.cstep, o.maxw};
  // Comparing bytes tells 0.0 from -0.0 and lets a NaN match its own bit pattern, unlike ==.
  return std::memcmp(ok, ok_o, sizeof ok) == 0 && std::memcmp(v, v_o, sizeof v) == 0;
}

}  // namespace velmora::bind::cmdforge
