// The per-type information of IR classes: the pointer-keyed type cache and
// the category bits, the registry of bound classes, the C++ object of an
// instance, and the watch that drops a freed class from the cache.
#include <memory>
#include <unordered_map>

#include "runtime/ir/ir_mechanism.h"

namespace velmora::rt {

namespace mech {

const Names &names() {
  static const Names n{key("tag"),         key("real_wait_time"), key("line"),         key("kernel"),
                       key("index_map"),   key("ir_sub"),         key("irhead"),       key("wait_trig"),
                       key("b_width"),     key("mode"),           key("_wait_time"),   key("sim_ir_type"),
                       key("target"),      key("cmd_idx"),        key("instr_target_map"),
                       key("overhead"),    key("wait_time"),      key("duration"),     key("_pack_cmd"),
                       key("_check_attr"), key("get")};
  return n;
}

std::vector<Registered *> &registry() {
  static auto *v = new std::vector<Registered *>();
  return *v;
}
PyTypeObject *irbase_type = nullptr;
PyTypeObject *cat_types[10] = {};
PyObject *abstract_members[4] = {};

const Registered **by_kind() {
  static const Registered *table[static_cast<std::size_t>(Kind::count)] = {};
  return table;
}

const Registered *find_registered(PyTypeObject *t) {
  for (Registered *r : registry())
    if (r->type == t) return r;
  return nullptr;
}

void raise_uninitialised(PyObject *o) {
  PyErr_Format(PyExc_TypeError, "%.200s object is not initialised (its __init__ has not run)", Py_TYPE(o)->tp_name);
  throw py::error_already_set();
}

IRBase *combined_cpp(PyObject *o, const TypeInfo &ti) {
  pyd::instance *inst = inst_of(o);
  if (inst->simple_layout) return nullptr;
  pyd::value_and_holder vh = inst->get_value_and_holder(pyd::get_type_info(ti.reg->type), false);
  if (!vh || !vh.holder_constructed()) return nullptr;
  return ti.reg->upcast(vh.value_ptr());
}

IRBase *need_cpp(PyObject *o, const TypeInfo &ti) {
  if (!ti.reg) {
    PyErr_Format(PyExc_TypeError, "%.200s is not an IR object", Py_TYPE(o)->tp_name);
    throw py::error_already_set();
  }
  pyd::instance *inst = inst_of(o);
  if (inst->simple_layout) {
    if (!inst->simple_holder_constructed) raise_uninitialised(o);
    return ti.reg->upcast(inst->simple_value_holder[0]);
  }
  IRBase *p = combined_cpp(o, ti);
  if (!p) raise_uninitialised(o);
  return p;
}

IRBase *construct_cpp(PyObject *o, const TypeInfo &ti) {
  pyd::instance *inst = inst_of(o);
  if (inst->simple_layout) {
    if (inst->simple_holder_constructed) return ti.reg->upcast(inst->simple_value_holder[0]);
    void *value = ti.reg->make();
    inst->simple_value_holder[0] = value;
    ti.reg->adopt(&inst->simple_value_holder[1], value);
    inst->simple_holder_constructed = true;
    IRBase *p = ti.reg->upcast(value);
    p->self = o;
    p->own_type = ti.reg->type;
    return p;
  }
  // One C++ object per bound base (the layout has a place for each, and
  // every place must be filled); the one of `reg` is used.
  for (pyd::value_and_holder vh : pyd::values_and_holders(inst)) {
    if (vh.holder_constructed()) continue;
    const Registered *r = find_registered(vh.type->type);
    if (!r) raise(PyExc_TypeError, "IR object with a base that is no IR class");
    void *value = r->make();
    vh.value_ptr() = value;
    r->adopt(&vh.vh[1], value);
    vh.set_holder_constructed(true);
    IRBase *p = r->upcast(value);
    p->self = o;
    p->own_type = r->type;
  }
  return need_cpp(o, ti);
}

}  // namespace mech

using namespace mech;

namespace {
constexpr std::uint32_t kCatBits[10] = {kPre,     kUnfix,   kFix,        kLoadDDR,        kOverlap,
                                         kHalfPre, kFake,    kSimulation, kReconstitution, kJumpImm};
}  // namespace

// ---- the cache ----------------------------------------------------------------
namespace detail {

TypeCache type_cache;  // never freed: used until the interpreter ends

TypeCache::TypeCache() : slots(static_cast<TypeSlot *>(std::calloc(256, sizeof(TypeSlot)))) {
  if (!slots) std::abort();  // at library load: nothing can work without it
}

void TypeCache::insert(PyTypeObject *t, TypeInfo *v) {
  if ((used + 1) * 4 > (mask + 1) * 3) grow();
  std::size_t i = hash(t) & mask;
  while (slots[i].key) i = (i + 1) & mask;
  slots[i] = {t, v};
  ++used;
}

// Backward-shift deletion: the probe chains of the entries after the
// removed one stay unbroken.
void TypeCache::erase(PyTypeObject *t) {
  std::size_t i = hash(t) & mask;
  while (slots[i].key != t) {
    if (!slots[i].key) return;
    i = (i + 1) & mask;
  }
  for (std::size_t j = i;;) {
    j = (j + 1) & mask;
    if (!slots[j].key) break;
    const std::size_t home = hash(slots[j].key) & mask;
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots[i] = slots[j];
    i = j;
  }
  slots[i] = {nullptr, nullptr};
  --used;
}

void TypeCache::grow() {
  std::size_t n = (mask + 1) * 2;
  TypeSlot *old = slots;
  std::size_t old_n = mask + 1;
  auto *fresh = static_cast<TypeSlot *>(std::calloc(n, sizeof(TypeSlot)));
  if (!fresh) throw std::bad_alloc();
  slots = fresh;
  mask = n - 1;
  used = 0;
  for (std::size_t i = 0; i < old_n; ++i)
    if (old[i].key) insert(old[i].key, old[i].val);
  std::free(old);
}

}  // namespace detail

namespace {

// The bound classes of a type's method resolution order, IRBase excepted.
std::vector<const Registered *> bound_chain(PyTypeObject *t) {
  std::vector<const Registered *> chain;
  PyObject *mro = t->tp_mro;  // a tuple, owned by the type
  if (!mro || !PyTuple_Check(mro)) return chain;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto *b = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i));
    if (b == irbase_type) continue;
    if (const Registered *r = find_registered(b)) chain.push_back(r);
  }
  return chain;
}

TypeInfo *compute_info(PyTypeObject *t) {
  auto ti = std::make_unique<TypeInfo>();
  ti->type = t;
  if (irbase_type && PyType_IsSubtype(t, irbase_type)) {
    ti->cats = kIR;
    for (int i = 0; i < 10; ++i)
      if (cat_types[i] && PyType_IsSubtype(t, cat_types[i])) ti->cats |= kCatBits[i];
    // The bound class the type derives from. A Python class may combine one
    // IR class with categories (its C++ object is the IR class's), or
    // categories only (the first one's); two IR instruction classes cannot
    // share one object.
    const auto &bases = pyd::all_type_info(t);
    if (bases.size() == 1) {
      ti->reg = find_registered(bases.front()->type);
    } else if (bases.size() > 1) {
      const Registered *first = nullptr, *instr = nullptr;
      int instrs = 0;
      for (pyd::type_info *b : bases) {
        const Registered *r = find_registered(b->type);
        if (!r) continue;
        if (!first) first = r;
        if (!r->category() && r->kind != Kind::IRBase) {
          instr = r;
          ++instrs;
        }
      }
      if (instrs <= 1) {
        ti->reg = instr ? instr : first;
        ti->combined = ti->reg != nullptr;
        ti->chain = bound_chain(t);
      }
    }
    if (ti->reg) ti->kind = ti->reg->kind;
  }
  return ti.release();
}

// A class made at run time (a user's subclass, possibly one of many made in
// a loop) is watched through a weak reference: when it is freed, its entry
// leaves the cache before its address can be reused. Static types are never
// freed and are kept by a plain reference.
struct TypeWatch {
  std::unordered_map<PyObject *, PyTypeObject *> by_ref;  // weak reference -> type
  std::vector<PyObject *> spent;                          // references whose type is gone
};
TypeWatch &watch() {
  static TypeWatch *w = new TypeWatch();  // leaked: used until the interpreter ends
  return *w;
}

PyObject *type_freed(PyObject *, PyObject *ref) {
  TypeWatch &w = watch();
  auto it = w.by_ref.find(ref);
  if (it != w.by_ref.end()) {
    if (TypeInfo *ti = detail::type_cache.lookup(it->second)) {
      detail::type_cache.erase(it->second);
      delete ti;
    }
    w.by_ref.erase(it);
    w.spent.push_back(ref);  // released later, outside the callback that is using it
  }
  Py_RETURN_NONE;
}

PyMethodDef g_type_freed_def = {"_type_freed", type_freed, METH_O, nullptr};

}  // namespace

namespace detail {
[[gnu::noinline]] const TypeInfo &add_type_info(PyTypeObject *t) {
  TypeWatch &w = watch();
  for (PyObject *ref : w.spent) Py_DECREF(ref);
  w.spent.clear();
  std::unique_ptr<TypeInfo> ti(compute_info(t));
  if (t->tp_flags & Py_TPFLAGS_HEAPTYPE) {
    static PyObject *callback = PyCFunction_New(&g_type_freed_def, nullptr);
    if (!callback) throw py::error_already_set();
    PyObject *ref = PyWeakref_NewRef(reinterpret_cast<PyObject *>(t), callback);
    if (!ref) throw py::error_already_set();
    w.by_ref.emplace(ref, t);
  } else {
    Py_INCREF(t);
  }
  TypeInfo *raw = ti.release();
  detail::type_cache.insert(t, raw);
  return *raw;
}
}  // namespace detail

IRBase *cpp(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (!ti.reg) return nullptr;
  pyd::instance *inst = inst_of(o);
  if (!inst->simple_layout) return combined_cpp(o, ti);
  if (!inst->simple_holder_constructed) return nullptr;
  return ti.reg->upcast(inst->simple_value_holder[0]);
}

void register_category(int index, PyObject *type) { cat_types[index] = reinterpret_cast<PyTypeObject *>(type); }

void import_ir() {
  static bool done = false;
  if (done) return;
  py::module_::import("velmora.orvix._ir");
  if (!irbase_type) raise(PyExc_ImportError, "velmora.orvix._ir did not register its classes with the IR runtime");
  done = true;
}

}  // namespace velmora::rt
