// What the unfolding knows of an item: its category bits and kind from the
// runtime's type cache.
#include "modules/_translate/sequence.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::translate {

velmora::translate::ItemInfo item_info(PyObject *o) {
  namespace tr = velmora::translate;
  tr::ItemInfo info;
  const rt::TypeInfo &ti = rt::type_info(Py_TYPE(o));
  info.cats = ti.cats;
  info.kind = unfold_kind(ti.kind);
  return info;
}

}  // namespace velmora::bind::translate
