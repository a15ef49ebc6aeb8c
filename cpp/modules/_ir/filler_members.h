// The members of the IR classes filler becomes: their `overhead` and fixed
// `wait_time` are written in the filler table (core/ir/filler_table.h), and
// the structs return them from there.
#pragma once

#include "core/ir/filler_table.h"
#include "ir_module.h"

namespace velmora::ir {

template <Kind K>
py::object filler_overhead() {
  return pyint(filler_record<K>().overhead);
}

template <Kind K>
py::object filler_wait_time() {
  static_assert(filler_record<K>().wait == FillerWait::fixed, "this filler's wait_time is read from its width");
  return pyint(filler_record<K>().wait_time);
}

}  // namespace velmora::ir
