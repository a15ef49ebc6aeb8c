// What the unfolding knows of an item: its category bits and kind from the
// runtime's type cache, the kind mapped to the unfolding's own.
#include "modules/_translate/sequence.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::translate {

velmora::translate::Kind unfold_kind(rt::Kind kind) {
  switch (kind) {
    case rt::Kind::IRNop: return velmora::translate::Kind::nop;
    case rt::Kind::IRDelay: return velmora::translate::Kind::delay;
    case rt::Kind::IRWait: return velmora::translate::Kind::wait;
    case rt::Kind::IRTimingPlaceholder: return velmora::translate::Kind::timing_label;
    default: return velmora::translate::Kind::other;
  }
}

velmora::translate::ItemInfo item_info(PyObject *o) {
  namespace tr = velmora::translate;
  tr::ItemInfo info;
  const rt::TypeInfo &ti = rt::type_info(Py_TYPE(o));
  info.cats = ti.cats;
  info.kind = unfold_kind(ti.kind);
  return info;
}

}  // namespace velmora::bind::translate
