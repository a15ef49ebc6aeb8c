// The deallocation of an IR object. The runtime makes an instance's C++
// object itself (construct_cpp) and never registers it under its address, so
// an object of one bound class is freed here directly: untracked, its C++
// object deleted, weak references cleared, its dict dropped, its memory
// freed, in the order pybind11's deallocation uses. Anything else (an object
// whose class combines several bound classes, one holding keep-alive
// patients or registered by pybind11) goes through pybind11's deallocation.
#include "runtime/ir/ir_mechanism.h"
#include "runtime/py/instance_dict.h"

namespace velmora::rt::mech {

void slot_dealloc(PyObject *self) {
  pyd::instance *inst = inst_of(self);
  PyTypeObject *type = Py_TYPE(self);
  // The bound class of an object never changes (a change of `__class__`
  // keeps it), so it names the C++ object's type; the object's class is in
  // the cache since its C++ object was made.
  const TypeInfo *ti = detail::type_cache.lookup(type);
  if (!ti || !ti->reg || !inst->simple_layout || inst->simple_instance_registered || inst->has_patients) {
    pyd::pybind11_object_dealloc(self);
    return;
  }
  PyObject_GC_UnTrack(self);
  if (inst->simple_holder_constructed) {
    // The C++ destructors touch no Python object. The holder beside the
    // value is a pointer the value's class made (Registered::adopt) and
    // leaves to `destroy`.
    void *value = inst->simple_value_holder[0];
    inst->simple_holder_constructed = false;
    inst->simple_value_holder[0] = nullptr;
    ti->reg->destroy(value);
  }
  if (inst->weakrefs) PyObject_ClearWeakRefs(self);
  clear_instance_dict(self);
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace velmora::rt::mech

namespace velmora::rt::detail {

void setup_lifetime(PyHeapTypeObject *heap) { heap->ht_type.tp_dealloc = mech::slot_dealloc; }

}  // namespace velmora::rt::detail
