// What the unfolding knows of an item: its category bits and kind from the
// runtime's type cache.
#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::translate {

velmora::translate::ItemInfo item_info(PyObject *o) {
  namespace tr = velmora::translate;
  tr::ItemInfo info;
  const rt::TypeInfo &ti = rt::type_info(Py_TYPE(o));
  info.cats = ti.cats;
  switch (ti.kind) {
    case rt::Kind::IRNop:
      info.kind = tr::Kind::nop;
      break;
    case rt::Kind::IRDelay:
      info.kind = tr::Kind::delay;
      break;
    case rt::Kind::IRWait:
      info.kind = tr::Kind::wait;
      break;
    case rt::Kind::IRTimingPlaceholder:
      info.kind = tr::Kind::timing_label;
      break;
    default:
      break;
  }
  return info;
}

}  // namespace velmora::bind::translate
