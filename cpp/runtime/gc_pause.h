// The interpreter's cyclic garbage collector paused while a pass makes many
// objects at once (filler, lines, maps): a collection started by those
// allocations would walk every live object of the compile, making long
// programs quadratic. Collection resumes when the pause ends, also on an
// error.
#pragma once

#include <Python.h>

namespace velmora::rt {

class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause &) = delete;
  CollectorPause &operator=(const CollectorPause &) = delete;

 private:
  bool was_enabled_;
};

}  // namespace velmora::rt
