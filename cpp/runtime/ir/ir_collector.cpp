// The cyclic garbage collector's walk of an IR object: its instance dict (all
// its fields) and its class. The C++ object holds no Python reference.
//
// A class written in Python over an IR class has the interpreter's own walk,
// which runs its layer and then calls this one. On 3.11 that layer visits the
// instance dict itself when the class placed it (its dict offset differs from
// the bound class's, which keeps the dict without an offset: every class
// statement without `__slots__`); a second visit here would make the
// collector count one reference to the dict more than exists, so the dict
// looks referenced from outside and every cycle through such an object (an
// instruction and its kernel always form one) is never freed. There the dict
// is visited here only when no such layer did. 3.12 and later visit it only in
// the bound class's walk.
#include "runtime/ir/ir_mechanism.h"
#include "runtime/py/instance_dict.h"

namespace velmora::rt::mech {

int slot_traverse(PyObject *self, visitproc visit, void *arg) {
  if (!layer_visits_dict(self, &slot_traverse)) return visit_dict_and_class(self, visit, arg);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

}  // namespace velmora::rt::mech
