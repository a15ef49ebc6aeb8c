// The module's settings table (global_config): read through the mapping
// protocol, or snapshot for the packing fast path.
#pragma once

#include <cstdint>

#include "module_state.h"

namespace velmora::bind::cmdforge {

// The settings table as it is now, and one setting (KeyError when missing).
py::object config();
py::object cfg(PyObject *key);

// Settings snapshot for the packing fast path: a field is usable only when
// the setting is a plain number; otherwise records go the generic way.
struct FastSettings {
  bool rate_ok = false, pzs_ok = false, estep_ok = false, cstep_ok = false, maxw_ok = false;
  double rate = 0, pzs = 0, estep = 0, cstep = 0, maxw = 0;
  void load();
  // Whether o is the very same snapshot (every value bit for bit), so that
  // words packed under one stand under the other.
  bool same_as(const FastSettings &o) const;
};

}  // namespace velmora::bind::cmdforge
