// The interpreter's cyclic garbage collector paused while a pass makes many
// objects at once (filler, lines, maps) and across the kernel's walk and the
// pass runner: a collection started by those allocations would walk every
// live object of the compile, making long programs quadratic. Collection
// resumes when the pause ends, also on an error; a pause inside another
// leaves the collector to the outer one.
#pragma once

#include <Python.h>

#include "runtime/py/export.h"

namespace velmora::rt {

// Whether pauses take effect (they do unless a benchmark switched them off
// to measure the same work with the collector left on; _testhooks).
VELMORA_RT_API bool collector_pauses();
VELMORA_RT_API void set_collector_pauses(bool on);

class CollectorPause {
 public:
  CollectorPause() : was_enabled_(collector_pauses() && PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause &) = delete;
  CollectorPause &operator=(const CollectorPause &) = delete;

 private:
  bool was_enabled_;
};

}  // namespace velmora::rt
