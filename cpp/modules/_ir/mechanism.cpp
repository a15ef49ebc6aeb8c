// The IR object mechanism: type cache and category bits, the C++ object of an
// instance, field access, the type slots and fast descriptors every IR class
// gets, and the dispatch between C++ members and Python overrides.
#include <Python.h>
#include <descrobject.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bind.h"
#include "core/tag.h"
#include "text.h"

namespace velmora::ir {

namespace pyd = pybind11::detail;

// ---------------------------------------------------------------- basics ----

PyObject *key(const char *name) {
  // Interned, so a dict lookup with this key can usually match by pointer instead of comparing
  // characters.
  PyObject *s = PyUnicode_InternFromString(name);
  if (!s) throw py::error_already_set();
  return s;  // kept for the life of the process
}

py::str empty_str() { return py::reinterpret_steal<py::str>(PyUnicode_FromStringAndSize("", 0)); }

// Throwing error_already_set carries the Python error through C++ frames; IR_CATCH hands it back
// to the interpreter at the boundary.
void raise(PyObject *type, const char *msg) {
  PyErr_SetString(type, msg);
  throw py::error_already_set();
}

Shared &shared() {
  // Allocated once and not freed, so no static destructor can drop Python references after the
  // interpreter has shut down.
  static Shared *s = new Shared();
  return *s;
}

py::object sim_ir_type(int value) {
  // Values 0 to 255 are looked up in a table of ready objects. A value outside it, or one whose
  // entry is null, is made by calling the Python class.
  PyObject *f = (value >= 0 && value < 256) ? shared().sim_flags[value] : nullptr;
  if (f) return py::reinterpret_borrow<py::object>(f);
  return py::reinterpret_steal<py::object>(PyObject_CallFunction(shared().sim_ir_type, "i", value));
}

namespace {

// Interned attribute names, made together at the first call of names() and held for the life of
// the process.
struct Names {
  PyObject *tag, *real_wait_time, *line, *kernel, *index_map, *ir_sub, *irhead, *wait_trig, *b_width, *mode,
      *_wait_time, *sim_ir_type, *target, *cmd_idx, *instr_target_map, *overhead, *wait_time, *duration,
      *_pack_cmd, *_check_attr, *get;
};
const Names &names() {
  // The initialisers are positional and must follow the member order of Names. Since each member
  // is a PyObject pointer, a swapped pair would compile and silently read the wrong field.
  static const Names n{key("tag"),         key("real_wait_time"), key("line"),         key("kernel"),
                       key("index_map"),   key("ir_sub"),         key("irhead"),       key("wait_trig"),
                       key("b_width"),     key("mode"),           key("_wait_time"),   key("sim_ir_type"),
                       key("target"),      key("cmd_idx"),        key("instr_target_map"),
                       key("overhead"),    key("wait_time"),      key("duration"),     key("_pack_cmd"),
                       key("_check_attr"), key("get")};
  return n;
}

// Registered classes by type object, and the category type objects.
std::vector<Registered *> &registry() {
  static auto *v = new std::vector<Registered *>();
  return *v;
}
// Null until register_irbase() runs. compute_info() gives a type seen before that no categories
// and no class record, and the answer stays cached, so registration has to come before the first
// type_info() of an IR class.
PyTypeObject *g_irbase = nullptr;
// Entry i belongs to the bit kCatBits[i].
PyTypeObject *g_cat_types[10] = {};
// The order is fixed by the index given to register_category(): index 4, for example, stands for
// kOverlap. Reordering one side alone would mislabel classes.
constexpr std::uint32_t kCatBits[10] = {kPre,     kUnfix,   kFix,        kLoadDDR,        kOverlap,
                                         kHalfPre, kFake,    kSimulation, kReconstitution, kJumpImm};

// A linear scan is enough, as compute_info() is the one caller and its result is cached per type.
const Registered *find_registered(PyTypeObject *t) {
  for (Registered *r : registry())
    if (r->type == t) return r;
  return nullptr;
}

// ---- pointer-keyed open-addressing cache of TypeInfo -----------------------
struct Slot {
  // A null key marks a free slot, which is what ends a probe.
  PyTypeObject *key;
  TypeInfo *val;
};
// Linear probing over a table whose size is a power of two: a search starts at hash & mask and
// walks on until it meets the key or a free slot. The cache holds pointers and frees no TypeInfo;
// whoever erases an entry deletes its value.
struct TypeCache {
  // Slot count minus one, so it must agree with the 256 slots allocated below.
  std::size_t mask = 255;
  std::size_t used = 0;
  Slot *slots = static_cast<Slot *>(std::calloc(256, sizeof(Slot)));

  static std::size_t hash(PyTypeObject *t) {
    auto v = reinterpret_cast<std::uintptr_t>(t);
    // The multiplication binds tighter than the second shift, so the index is taken from higher
    // bits of the product, where more of the address bits have mixed. The low four address bits
    // are dropped first because alignment makes them carry little.
    return static_cast<std::size_t>((v >> 4) * 0x9E3779B97F4A7C15ull >> 20);
  }
  TypeInfo *lookup(PyTypeObject *t) const {
    // The loop ends even for an absent key, because insert() keeps at least a quarter of the slots
    // free.
    for (std::size_t i = hash(t) & mask;; i = (i + 1) & mask) {
      if (slots[i].key == t) return slots[i].val;
      if (!slots[i].key) return nullptr;
    }
  }
  // Does not look for an existing entry. The key must be absent, or a second entry would outlive
  // erase().
  void insert(PyTypeObject *t, TypeInfo *v) {
    // Grows beyond three quarters full. With 256 slots the 192nd entry still fits (192 * 4 = 768,
    // not above 768), and the 193rd doubles the table first.
    if ((used + 1) * 4 > (mask + 1) * 3) grow();
    std::size_t i = hash(t) & mask;
    while (slots[i].key) i = (i + 1) & mask;
    slots[i] = {t, v};
    ++used;
  }
  // Backward-shift deletion: the probe chains of the entries after the
  // removed one stay unbroken.
  void erase(PyTypeObject *t) {
    std::size_t i = hash(t) & mask;
    while (slots[i].key != t) {
      if (!slots[i].key) return;
      i = (i + 1) & mask;
    }
    for (std::size_t j = i;;) {
      j = (j + 1) & mask;
      if (!slots[j].key) break;
      // The slot where a lookup of this entry starts.
      const std::size_t home = hash(slots[j].key) & mask;
      // The entry may stay if its home lies after the hole i and not after j, counted around the
      // end of the table; otherwise a lookup would stop at the hole before reaching it. With i = 5
      // and j = 7, home 6 stays and home 4 moves to slot 5. Wrapped, with i = 254 and j = 1, home
      // 255 stays and home 250 moves.
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots[i] = slots[j];
      i = j;
    }
    // Only the last hole is cleared: the earlier ones were filled by the entries moved back.
    slots[i] = {nullptr, nullptr};
    --used;
  }
  void grow() {
    std::size_t n = (mask + 1) * 2;
    Slot *old = slots;
    std::size_t old_n = mask + 1;
    slots = static_cast<Slot *>(std::calloc(n, sizeof(Slot)));
    if (!slots) throw std::bad_alloc();
    mask = n - 1;
    // insert() counts the entries again. Each needs a new slot since its index depends on mask,
    // and the doubled table is too empty for these inserts to grow it again.
    used = 0;
    for (std::size_t i = 0; i < old_n; ++i)
      if (old[i].key) insert(old[i].key, old[i].val);
    std::free(old);
  }
};
TypeCache g_type_cache;  // never freed: used until the interpreter ends

TypeInfo *compute_info(PyTypeObject *t) {
  auto *ti = new TypeInfo();
  ti->type = t;
  // A type outside IRBase keeps a null reg, and need_cpp() and cpp() turn its objects away on
  // that. Caching this answer too spares repeated subtype tests.
  if (g_irbase && PyType_IsSubtype(t, g_irbase)) {
    ti->cats = kIR;
    for (int i = 0; i < 10; ++i)
      if (g_cat_types[i] && PyType_IsSubtype(t, g_cat_types[i])) ti->cats |= kCatBits[i];
    // The one bound class the type derives from (none for a Python class
    // that mixes two bound IR classes).
    const auto &bases = pyd::all_type_info(t);
    // A Python subclass of one bound class gets that class's record, so its instances use the same
    // C++ type.
    if (bases.size() == 1) ti->reg = find_registered(bases.front()->type);
  }
  return ti;
}

// ---- the C++ object of an instance -----------------------------------------
inline pyd::instance *inst_of(PyObject *o) { return reinterpret_cast<pyd::instance *>(o); }

[[noreturn]] void raise_uninitialised(PyObject *o) {
  PyErr_Format(PyExc_TypeError, "%.200s object is not initialised (its __init__ has not run)", Py_TYPE(o)->tp_name);
  throw py::error_already_set();
}

// The throwing counterpart of cpp(): TypeError for a type without a class record, and for an
// instance whose C++ object is not attached yet. `ti` must be the info of the object's current
// type.
IRBase *need_cpp(PyObject *o, const TypeInfo &ti) {
  if (!ti.reg) {
    PyErr_Format(PyExc_TypeError, "%.200s is not an IR object", Py_TYPE(o)->tp_name);
    throw py::error_already_set();
  }
  pyd::instance *inst = inst_of(o);
  // attach_cpp() and m_copy() set the constructed flag after filling the value slot, so the slot
  // is read only once it is valid.
  if (!inst->simple_layout || !inst->simple_holder_constructed) raise_uninitialised(o);
  // The slot is an untyped pointer to the bound class. With several C++ bases the IRBase part need
  // not start at the same address, so the class's own upcast does the conversion.
  return ti.reg->upcast(inst->simple_value_holder[0]);
}
IRBase *need_cpp(PyObject *o) { return need_cpp(o, type_info(Py_TYPE(o))); }

// ---- descriptors -------------------------------------------------------------
#define IR_TRY try {
// Closes the block opened by IR_TRY. A C++ exception must not run into the interpreter's C frames,
// so it becomes a Python error and the function returns its failure value, nullptr or -1.
#define IR_CATCH(fail)                      \
  }                                         \
  catch (...) {                             \
    detail::restore_current_exception();    \
    return fail;                            \
  }

PyObject *g_overhead(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->overhead().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *g_wait_time(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->wait_time().release().ptr();
  IR_CATCH(nullptr)
}
int s_wait_time(PyObject *self, PyObject *value, void *) {
  // The interpreter calls the setter with a null value for `del obj.wait_time`.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute 'wait_time'");
    return -1;
  }
  IR_TRY need_cpp(self)->set_wait_time(value);
  return 0;
  IR_CATCH(-1)
}
PyObject *g_duration(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->duration().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *g_generate_tag(PyObject *, void *) {
  // Exactly the ten characters with no room for a terminator, hence the explicit length below.
  char buf[10];
  tag::next_text(buf);
  return PyUnicode_FromStringAndSize(buf, 10);
}
PyObject *m_pack_cmd(PyObject *self, PyObject *) {
  IR_TRY return need_cpp(self)->pack_cmd().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *m_pack_cmd_frames(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kwlist[] = {"frames", nullptr};
  PyObject *frames = nullptr;
  // `frames` is parsed so that a wrong call still raises TypeError, but its value has no effect on
  // the text.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:_pack_cmd", const_cast<char **>(kwlist), &frames))
    return nullptr;
  IR_TRY return need_cpp(self)->pack_cmd().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *m_check_attr(PyObject *self, PyObject *) {
  IR_TRY need_cpp(self)->check_attr();
  Py_RETURN_NONE;
  IR_CATCH(nullptr)
}
// Accepts any arguments and ignores them; the length comes from the object's duration.
PyObject *m_sim_data(PyObject *self, PyObject *, PyObject *) {
  IR_TRY return need_cpp(self)->sim_data().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *m_format(PyObject *self, PyObject *spec) {
  // Goes through str(), so a subclass's own __str__ counts, and the format spec then applies to
  // plain text: ">20" pads the line to 20 characters. The text is made before the spec is checked,
  // so an error in it is raised first.
  PyObject *text = PyObject_Str(self);
  if (!text) return nullptr;
  if (!PyUnicode_Check(spec)) {  // format(str(self), spec) refuses it so
    Py_DECREF(text);
    PyErr_Format(PyExc_TypeError, "format() argument 2 must be str, not %.200s", Py_TYPE(spec)->tp_name);
    return nullptr;
  }
  PyObject *r = PyObject_Format(text, spec);
  Py_DECREF(text);
  return r;
}
PyObject *m_copy(PyObject *self, PyObject *) {
  // Builds the copy without running __init__: a bare instance from tp_new, a clone of the C++
  // object, then the instance dict. The tag is copied with the other fields, so both objects carry
  // the same one.
  IR_TRY IRBase *src = need_cpp(self);
  PyTypeObject *t = Py_TYPE(self);
  const Registered *reg = type_info(t).reg;
  py::tuple empty(0);
  py::object obj = py::reinterpret_steal<py::object>(t->tp_new(t, empty.ptr(), nullptr));
  if (!obj) throw py::error_already_set();
  pyd::instance *inst = inst_of(obj.ptr());
  if (!inst->simple_layout) raise_uninitialised(obj.ptr());
  void *value = reg->clone(inst_of(self)->simple_value_holder[0]);
  inst->simple_value_holder[0] = value;
  // The holder in the next slot takes ownership of the clone. The flag is set only afterwards,
  // since it declares that a holder exists.
  reg->adopt(&inst->simple_value_holder[1], value);
  inst->simple_holder_constructed = true;
  IRBase *dst = reg->upcast(value);
  // Field access goes through self, so it must name the new object, or the copy would read and
  // write another object's fields.
  dst->self = obj.ptr();
  dst->own_type = src->own_type;
  PyObject *d = PyObject_GenericGetDict(self, nullptr);
  if (!d) throw py::error_already_set();
  // The dict is new but its values are shared: a list in ir_sub, for example, is then the same
  // list in both objects.
  PyObject *nd = PyDict_Copy(d);
  Py_DECREF(d);
  if (!nd) throw py::error_already_set();
  // The object takes its own reference to the new dict, so ours is dropped whether or not the call
  // succeeds.
  int rc = PyObject_GenericSetDict(obj.ptr(), nd, nullptr);
  Py_DECREF(nd);
  if (rc < 0) throw py::error_already_set();
  if (!src->plain()) {
    // A user's subclass may keep fields in __slots__: copied as copy.copy
    // copies them for any other object.
    static PyObject *slotnames = [] {
      PyObject *copyreg = PyImport_ImportModule("copyreg");
      PyObject *f = copyreg ? PyObject_GetAttrString(copyreg, "_slotnames") : nullptr;
      Py_XDECREF(copyreg);
      return f;  // kept
    }();
    if (!slotnames) throw py::error_already_set();
    py::object names_list = py::reinterpret_steal<py::object>(PyObject_CallOneArg(slotnames, reinterpret_cast<PyObject *>(t)));
    if (!names_list) throw py::error_already_set();
    for (py::handle name : names_list) {
      PyObject *v = PyObject_GetAttr(self, name.ptr());
      if (!v) {
        // Only AttributeError means an unset slot; an error raised by the subclass's own code ends
        // the copy.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();  // an empty slot stays empty
        continue;
      }
      int sr = PyObject_SetAttr(obj.ptr(), name.ptr(), v);
      Py_DECREF(v);
      if (sr < 0) throw py::error_already_set();
    }
  }
  return obj.release().ptr();
  IR_CATCH(nullptr)
}

// text_of() runs the field check before making the text, so str(obj) can change fields: for a jump
// it refreshes cmd_idx.
PyObject *slot_str(PyObject *self) {
  IR_TRY return text_of(self).release().ptr();
  IR_CATCH(nullptr)
}
PyObject *slot_repr(PyObject *self) {
  IR_TRY return need_cpp(self)->repr().release().ptr();
  IR_CATCH(nullptr)
}
Py_ssize_t slot_len(PyObject *self) {
  // length() reports failure by throwing; -1 is what the interpreter expects from a failed length
  // slot.
  IR_TRY return need_cpp(self)->length();
  IR_CATCH(-1)
}

// A descriptor keeps a pointer to its definition instead of copying it, so these tables need
// static storage.
PyGetSetDef gs_overhead = {"overhead", g_overhead, nullptr, "issue cycles of the instruction (4 ns each)", nullptr};
PyGetSetDef gs_wait_time_ro = {"wait_time", g_wait_time, nullptr, "cycles the instruction occupies", nullptr};
// Shares its getter with the read-only form, so our_getter() recognises either one.
PyGetSetDef gs_wait_time_rw = {"wait_time", g_wait_time, s_wait_time, "cycles the instruction occupies", nullptr};
PyGetSetDef gs_duration = {"duration", g_duration, nullptr, "output samples the instruction covers", nullptr};
PyGetSetDef gs_generate_tag = {"generate_tag", g_generate_tag, nullptr, "a fresh ten-digit hexadecimal tag", nullptr};
PyMethodDef md_pack_cmd = {"_pack_cmd", m_pack_cmd, METH_NOARGS, "the line of assembly text"};
// The function takes three arguments; METH_KEYWORDS makes the interpreter call it that way. The
// cast through void (*)() only gives it the type the table demands.
PyMethodDef md_pack_cmd_frames = {"_pack_cmd", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_pack_cmd_frames)),
                                  METH_VARARGS | METH_KEYWORDS, "the line of assembly text"};
PyMethodDef md_check_attr = {"_check_attr", m_check_attr, METH_NOARGS, "prepare and check the fields before the text is made"};
PyMethodDef md_sim_data = {"sim_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_sim_data)),
                           METH_VARARGS | METH_KEYWORDS, "simulated output samples (zeros of length duration)"};
PyMethodDef md_format = {"__format__", m_format, METH_O, "the text formatted with format_spec"};
PyMethodDef md_copy = {"__copy__", m_copy, METH_NOARGS, "shallow copy: every field, the same field objects"};

void add_getset(PyObject *type, PyGetSetDef *def) {
  PyObject *d = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(type), def);
  // The type holds its own reference once the attribute is set, so the local one is dropped on
  // success and on failure.
  if (!d || PyObject_SetAttrString(type, def->name, d) < 0) {
    Py_XDECREF(d);
    throw py::error_already_set();
  }
  Py_DECREF(d);
}
void add_method(PyObject *type, PyMethodDef *def) {
  PyObject *d = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(type), def);
  if (!d || PyObject_SetAttrString(type, def->ml_name, d) < 0) {
    Py_XDECREF(d);
    throw py::error_already_set();
  }
  Py_DECREF(d);
}

// Compares the C function inside the descriptor, not the descriptor itself, because add_getset()
// makes a separate descriptor for each class. The type test has to come first: the cast is valid
// only for an object of exactly that type.
inline bool our_getter(PyObject *d, getter fn) {
  return d && Py_IS_TYPE(d, &PyGetSetDescr_Type) && reinterpret_cast<PyGetSetDescrObject *>(d)->d_getset->get == fn;
}
inline bool our_method(PyObject *d, PyCFunction fn) {
  return d && Py_IS_TYPE(d, &PyMethodDescr_Type) && reinterpret_cast<PyMethodDescrObject *>(d)->d_method->ml_meth == fn;
}
// finish_type() installs one of two _pack_cmd forms, and both end in the C++ pack_cmd().
inline bool our_pack_cmd(PyObject *d) {
  return our_method(d, m_pack_cmd) ||
         our_method(d, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_pack_cmd_frames)));
}

py::object op_attr(PyObject *o, PyObject *name) {
  PyObject *r = PyObject_GetAttr(o, name);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// IRBase's own abstract members, to refuse creating IRBase itself.
PyObject *g_abstract[4] = {};

}  // namespace

// ------------------------------------------------------------ type_info -----

namespace {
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
  // A weak reference no longer yields its type when this callback runs, so by_ref supplies the
  // address. It serves as a cache key and is not dereferenced.
  TypeWatch &w = watch();
  auto it = w.by_ref.find(ref);
  if (it != w.by_ref.end()) {
    if (TypeInfo *ti = g_type_cache.lookup(it->second)) {
      g_type_cache.erase(it->second);
      // Ends every TypeInfo reference handed out for this type, so code that may drop the last use
      // of a class must keep the class alive while it holds one.
      delete ti;
    }
    w.by_ref.erase(it);
    w.spent.push_back(ref);  // released later, outside the callback that is using it
  }
  Py_RETURN_NONE;
}

PyMethodDef g_type_freed_def = {"_type_freed", type_freed, METH_O, nullptr};

[[gnu::noinline]] const TypeInfo &add_type_info(PyTypeObject *t) {
  TypeWatch &w = watch();
  // Now outside any weak reference callback, the references parked by type_freed() can be
  // released.
  for (PyObject *ref : w.spent) Py_DECREF(ref);
  w.spent.clear();
  // Held by a unique_ptr so that the info is freed if making the weak reference throws.
  std::unique_ptr<TypeInfo> ti(compute_info(t));
  if (t->tp_flags & Py_TPFLAGS_HEAPTYPE) {
    static PyObject *callback = PyCFunction_New(&g_type_freed_def, nullptr);
    if (!callback) throw py::error_already_set();
    PyObject *ref = PyWeakref_NewRef(reinterpret_cast<PyObject *>(t), callback);
    if (!ref) throw py::error_already_set();
    // The map owns the weak reference. The callback fires only while the reference object itself
    // is alive, so releasing it here would leave a stale cache entry behind.
    w.by_ref.emplace(ref, t);
  } else {
    Py_INCREF(t);
  }
  // Ownership passes to the cache; for a class made at run time, type_freed() deletes the info
  // later.
  TypeInfo *raw = ti.release();
  g_type_cache.insert(t, raw);
  return *raw;
}
}  // namespace

const TypeInfo &type_info(PyTypeObject *t) {
  // The returned reference stays valid for as long as the type lives: growing the cache moves
  // slots, not the TypeInfo objects they point to.
  if (TypeInfo *ti = g_type_cache.lookup(t)) return *ti;
  return add_type_info(t);
}

IRBase *cpp(PyObject *o) {
  // Returns null without setting a Python error when the object is foreign or not initialised, so
  // callers can use it as a test, as mapping_target() does.
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (!ti.reg) return nullptr;
  pyd::instance *inst = inst_of(o);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return ti.reg->upcast(inst->simple_value_holder[0]);
}

// --------------------------------------------------------------- fields -----

namespace {
// The instance dict of an object (borrowed; made when missing).
PyObject *dict_of(PyObject *self) {
#if PY_VERSION_HEX < 0x030D0000
  // The module's classes keep the dict pointer at a fixed offset.
  PyTypeObject *t = Py_TYPE(self);
  const Py_ssize_t off = t->tp_dictoffset;
#ifdef Py_TPFLAGS_MANAGED_DICT
  // With a managed dict the offset does not lead to an ordinary dict pointer, so such types take
  // the interpreter's own helper, as do types with a negative offset.
  const bool fixed = off > 0 && !(t->tp_flags & Py_TPFLAGS_MANAGED_DICT);
#else
  const bool fixed = off > 0;
#endif
  PyObject **dp = fixed ? reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + off) : _PyObject_GetDictPtr(self);
  if (!dp) raise(PyExc_TypeError, "IR object without an instance dict");
  // A fresh instance has no dict until something is stored in it.
  if (!*dp) {
    *dp = PyDict_New();
    if (!*dp) throw py::error_already_set();
  }
  return *dp;
#else
  PyObject *d = PyObject_GenericGetDict(self, nullptr);
  if (!d) throw py::error_already_set();
  Py_DECREF(d);  // the object keeps its dict
  return d;
#endif
}
}  // namespace

py::object IRBase::find(PyObject *name) const {
  // A plain object is read straight from its dict. Any other goes through attribute lookup, so
  // that properties and __slots__ of a subclass take part. An absent field gives an empty object,
  // not an exception.
  if (plain()) {
    PyObject *v = PyDict_GetItemWithError(dict_of(self), name);
    // The dict's reference is borrowed; taking one of our own keeps the value alive if the field
    // is reassigned while the caller uses it.
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  PyObject *v = PyObject_GetAttr(self, name);
  if (v) return py::reinterpret_steal<py::object>(v);
  // Only AttributeError means absent; anything else a subclass's property raises is passed on.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::object();
}

py::object IRBase::get(PyObject *name) const {
  if (plain()) {
    // Unlike find(), a miss here goes on to full attribute lookup, which may still find the name
    // on the class and otherwise raises.
    PyObject *v = PyDict_GetItemWithError(dict_of(self), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  PyObject *v = PyObject_GetAttr(self, name);  // the interpreter's AttributeError when missing
  if (!v) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(v);
}

void IRBase::set(PyObject *name, py::handle value) const {
  // For a plain object the value goes straight into the dict, without __setattr__ or descriptors;
  // a subclass's own handling is respected through PyObject_SetAttr.
  if (plain()) {
    if (PyDict_SetItem(dict_of(self), name, value.ptr()) < 0) throw py::error_already_set();
    return;
  }
  if (PyObject_SetAttr(self, name, value.ptr()) < 0) throw py::error_already_set();
}

// ------------------------------------------------------ default members -----

void IRBase::set_wait_time(py::handle) { raise(PyExc_AttributeError, "wait_time cannot be set on this class"); }

// AttributeError is what Python gives for an absent attribute. SimulationIR overrides both this
// and sim_data().
py::object IRBase::duration() const { raise(PyExc_AttributeError, "duration"); }
py::object IRBase::sim_data() const { raise(PyExc_AttributeError, "sim_data"); }

Py_ssize_t IRBase::length() const {
  // len(str(self)): straight to the text contract when the class keeps the
  // module's __str__ (counted in the line buffer when the class builds its
  // text in C++), through str() when a subclass replaced it.
  PyTypeObject *t = Py_TYPE(self);
  PyObject *text;
  if (t->tp_str == slot_str) {
    LineBuffer buf;
    py::object made = text_of(self, type_info(t), &buf.str());
    // An empty result means the text lies in the buffer, so its length is counted without making a
    // str.
    if (!made) return text_length(buf.str());
    text = made.release().ptr();
  } else {
    text = PyObject_Str(self);
  }
  if (!text) throw py::error_already_set();
  // Needed for the text_of() route: a _pack_cmd written in Python may return any object.
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text)->tp_name);
    Py_DECREF(text);
    throw py::error_already_set();
  }
  Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  Py_DECREF(text);
  return n;
}

py::object IRBase::packed_str() {
  LineBuffer buf;
  // The result of pack_into() is not looked at, so a class may build its pack_cmd() on
  // packed_str() only if its pack_into() really writes the text.
  pack_into(buf.str());
  return to_str(buf.str());
}

namespace {
std::string *g_line_buffer = new std::string();  // kept for the life of the process
bool g_line_buffer_busy = false;                 // guarded by the GIL
}  // namespace

LineBuffer::LineBuffer() {
  // The shared buffer is taken when making one text leads to another, for instance through Python
  // code called on the way. The inner use then falls back to its own string and leaves the outer
  // text intact.
  if (g_line_buffer_busy) {
    buf_ = &own_;
  } else {
    g_line_buffer_busy = true;
    buf_ = g_line_buffer;
    buf_->clear();
  }
}
LineBuffer::~LineBuffer() {
  // Only the instance that took the shared buffer may release it; an inner one points to its own
  // string and leaves the flag set.
  if (buf_ == g_line_buffer) g_line_buffer_busy = false;
}

py::object IRBase::repr() const {
  py::object tag = get(names().tag);
  // The tag is an ordinary field that Python code can replace, and the %U format below requires a
  // real str.
  if (!PyUnicode_Check(tag.ptr())) {
    PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str", Py_TYPE(tag.ptr())->tp_name);
    throw py::error_already_set();
  }
  py::object name = py::reinterpret_steal<py::object>(PyType_GetName(Py_TYPE(self)));
  if (!name) throw py::error_already_set();
  // Skips the str() call while the class keeps the module's __str__; a replaced __str__ is
  // honoured through PyObject_Str.
  py::object text = Py_TYPE(self)->tp_str == slot_str ? text_of(self)
                                                       : py::reinterpret_steal<py::object>(PyObject_Str(self));
  if (!text) throw py::error_already_set();
  if (!PyUnicode_Check(text.ptr())) {
    PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text.ptr())->tp_name);
    throw py::error_already_set();
  }
  // For a class named IRNativeLoop with tag "0123456789" this gives "<IRNativeLoop: 0123456789>: "
  // and then the line of text.
  py::object r = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("<%U: %U>: %U", name.ptr(), tag.ptr(), text.ptr()));
  if (!r) throw py::error_already_set();
  return r;
}

void init_base_fields(IRBase &self, PyObject *kwargs) {
  const Names &n = names();
  static PyObject *const generate_tag = key("generate_tag");
  // While generate_tag is still the module's getter, the tag is drawn directly, which gives the
  // same kind of tag without a property call.
  if (self.plain() || our_getter(_PyType_Lookup(Py_TYPE(self.self), generate_tag), g_generate_tag)) {
    char buf[10];
    tag::next_text(buf);
    self.set(n.tag, py::reinterpret_steal<py::object>(PyUnicode_FromStringAndSize(buf, 10)));
  } else {  // a subclass that draws its tags itself
    self.set(n.tag, op_attr(self.self, generate_tag));
  }
  self.set(n.real_wait_time, pyint(0));
  self.set(n.line, pyint(0));
  PyObject *kernel = nullptr;
  if (kwargs) {
    kernel = PyDict_GetItemWithError(kwargs, n.kernel);
    // A null result alone only means that the keyword was not given, and kernel then becomes None;
    // a pending error means the lookup itself failed.
    if (!kernel && PyErr_Occurred()) throw py::error_already_set();
  }
  self.set(n.kernel, kernel ? py::handle(kernel) : py::handle(Py_None));
  // A new dict for each object, so that no two objects share their map by accident.
  self.set(n.index_map, py::dict());
}

// ----------------------------------------------------------- categories -----

void UnfixIR::own_fields(IRBase &self) {
  // A new list per object, not a shared default. Classes that need another irhead set it
  // afterwards, as IRTimingPlaceholder does with 1.
  self.set(names().ir_sub, py::list());
  self.set(names().irhead, pyint(0));
}
void LoadDDRIR::own_fields(IRBase &self) {
  self.set(names().wait_trig, py::bool_(false));
  self.set(names().b_width, pyint(2));
  self.set(names().mode, pyint(0));
}
// Stored under _wait_time, since the name wait_time is taken by the descriptor on the type, which
// has precedence over the instance dict. Python code reaches this only on classes registered with
// kSettableWaitTime.
void HalfPreIR::set_wait_time(py::handle value) { set(names()._wait_time, value); }
void SimulationIR::own_fields(IRBase &self) { self.set(names().sim_ir_type, sim_ir_type(kNormal)); }
py::object SimulationIR::duration() const {
  // Asked for through wait_time_of(), so a wait_time overridden in Python also sets the duration.
  py::object w = wait_time_of(self);
  // An exact int is returned as it is. Anything else is converted, so a wait time of 7.9 gives 7,
  // and an int subclass gives a plain int.
  if (PyLong_CheckExact(w.ptr())) return w;
  PyObject *r = PyNumber_Long(w.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
py::object SimulationIR::sim_data() const {
  static PyObject *zeros = PyObject_GetAttrString(shared().numpy, "zeros");
  if (!zeros) throw py::error_already_set();
  // Uses duration_of() instead of duration(), so the array length follows a subclass's override.
  py::object n = duration_of(self);
  PyObject *r = PyObject_CallOneArg(zeros, n.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
void JumpImmIR::own_fields(IRBase &self) {
  self.set(names().target, py::none());
  self.set(names().cmd_idx, pyint(0));
}
void JumpImmIR::check_attr() {
  // A plain object has no Python override to respect and takes the direct call; otherwise the
  // method is called by name, so a subclass's mapping_target() runs.
  if (plain()) return mapping_target();
  static PyObject *const k = key("mapping_target");
  PyObject *r = PyObject_CallMethodNoArgs(self, k);
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
}
void JumpImmIR::mapping_target() {
  // Leaves its result in cmd_idx: 0 without a kernel, the mapped index when the target's tag is
  // known, and -1 when it is not. With a map of {"a1": 12}, a target tagged "a1" gives 12. The
  // field is rewritten on each call, so a value set by hand is lost when the text is next made.
  const Names &n = names();
  py::object kernel = get(n.kernel);
  if (kernel.is_none()) {
    set(n.cmd_idx, pyint(0));
    return;
  }
  py::object map = kernel.attr(py::handle(n.instr_target_map));
  py::object target = get(n.target);
  // The target's tag: straight from its fields when it is one of the module's own objects.
  IRBase *t = cpp(target.ptr());
  // A foreign target is accepted if it has a tag attribute. A target still None raises
  // AttributeError here once a kernel is set.
  py::object tag = t ? t->get(n.tag) : target.attr(py::handle(n.tag));
  PyObject *m = map.ptr();
  // Only an exact dict takes the short way; a subclass or other mapping may define its own get(),
  // which is then called with -1 as the default.
  if (PyDict_CheckExact(m)) {
    PyObject *v = PyDict_GetItemWithError(m, tag.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (v)
      set(n.cmd_idx, v);
    else
      set(n.cmd_idx, pyint(-1));
    return;
  }
  py::object v = map.attr(py::handle(n.get))(tag, -1);
  set(n.cmd_idx, v);
}

// ------------------------------------------------------------- dispatch -----

namespace {
enum Ours : std::uint32_t { kOursOverhead = 1, kOursWaitTime = 2, kOursDuration = 4, kOursCheckAttr = 8, kOursPackCmd = 16 };

// Which of the dispatched members found on the type are the module's own
// descriptors. The answer is kept on the type's TypeInfo while the type keeps
// its version tag: the interpreter gives a type a new tag whenever the type or
// one of its bases changes (its own method cache relies on the same rule).
[[gnu::noinline]] std::uint32_t find_ours(PyTypeObject *t, const TypeInfo &ti) {
  const Names &n = names();
  std::uint32_t bits = 0;
  // The lookup walks the class and its bases without running a getter, so it shows which
  // descriptor would answer: the module's or a Python override.
  if (our_getter(_PyType_Lookup(t, n.overhead), g_overhead)) bits |= kOursOverhead;
  if (our_getter(_PyType_Lookup(t, n.wait_time), g_wait_time)) bits |= kOursWaitTime;
  if (our_getter(_PyType_Lookup(t, n.duration), g_duration)) bits |= kOursDuration;
  if (our_method(_PyType_Lookup(t, n._check_attr), m_check_attr)) bits |= kOursCheckAttr;
  if (our_pack_cmd(_PyType_Lookup(t, n._pack_cmd))) bits |= kOursPackCmd;
  // Without a valid version tag the answer is used once and not stored, since nothing would show
  // later that it had gone stale.
  if (t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) {  // _PyType_Lookup gives the type a tag when it can
    ti.ours = bits;
    ti.ours_version = t->tp_version_tag;
  }
  return bits;
}
inline std::uint32_t ours(PyTypeObject *t, const TypeInfo &ti) {
  // Version 0 stands for no stored answer yet.
  if ((t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && ti.ours_version != 0 && ti.ours_version == t->tp_version_tag)
    return ti.ours;
  return find_ours(t, ti);
}

py::object attr_of(PyObject *o, PyObject *name) {
  PyObject *r = PyObject_GetAttr(o, name);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
}  // namespace

py::object overhead_of(PyObject *o) {
  // The pattern of the *_of functions: if the type still carries the module's descriptor, the C++
  // virtual is called directly; if Python code replaced the member, the call goes through the
  // interpreter so that the override runs.
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursOverhead) return need_cpp(o, ti)->overhead();
  return attr_of(o, names().overhead);
}
py::object wait_time_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursWaitTime) return need_cpp(o, ti)->wait_time();
  return attr_of(o, names().wait_time);
}
py::object duration_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursDuration) return need_cpp(o, ti)->duration();
  return attr_of(o, names().duration);
}
void check_attr_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursCheckAttr) {
    need_cpp(o, ti)->check_attr();
    return;
  }
  // A Python _check_attr reports problems by raising; its return value is dropped.
  PyObject *r = PyObject_CallMethodNoArgs(o, names()._check_attr);
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
}
py::object pack_cmd_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursPackCmd) return need_cpp(o, ti)->pack_cmd();
  PyObject *r = PyObject_CallMethodNoArgs(o, names()._pack_cmd);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
namespace {
// The text contract through the Python members (a class that overrides _check_attr).
[[gnu::noinline]] py::object python_text(PyObject *o) {
  // The check comes first because it prepares fields that the text is made from, such as cmd_idx.
  check_attr_of(o);
  return pack_cmd_of(o);
}
[[gnu::noinline]] py::object python_pack_cmd(PyObject *o) { return pack_cmd_of(o); }
}  // namespace

py::object text_of(PyObject *o, const TypeInfo &ti, std::string *buf) {
  // Runs check_attr() and then makes the text, in C++ as long as the class has not overridden the
  // steps. An empty result means that the text was written to `buf`, which can happen only when
  // the caller passed one.
  PyTypeObject *t = Py_TYPE(o);
  if (!(ours(t, ti) & kOursCheckAttr)) return python_text(o);
  IRBase *p = need_cpp(o, ti);
  // check_attr may run Python code that changes the object's class; the old
  // class (and its cache entry `ti`) must live until we are done with them.
  py::object keep = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t));
  p->check_attr();
  // Looked up again: a subclass's Python mapping_target may have changed the
  // class, or replaced the object's class by another.
  if (Py_TYPE(o) != t || !(ours(t, ti) & kOursPackCmd)) return python_pack_cmd(o);
  if (buf) {
    buf->clear();
    // When pack_into() returns false, the class has not built its text this way and pack_cmd()
    // below supplies it.
    if (p->pack_into(*buf)) return py::object();
  }
  return p->pack_cmd();
}
py::object text_of(PyObject *o) { return text_of(o, type_info(Py_TYPE(o))); }

// A subclass that defines __str__ gets a different function in this slot, so comparing pointers is
// enough.
bool keeps_module_str(PyTypeObject *t) { return t->tp_str == slot_str; }

// ---------------------------------------------------------------- binding ---

namespace detail {

void restore_current_exception() {
  // Callable only from inside a catch handler, because the bare throw raises the current exception
  // again. The specific types must stay ahead of std::exception, their base, which would otherwise
  // catch them all and turn each into a RuntimeError.
  try {
    throw;
  } catch (py::error_already_set &e) {
    e.restore();
  } catch (py::builtin_exception &e) {
    e.set_error();
  } catch (std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

IRBase *attach_cpp(PyObject *self) {
  const TypeInfo &ti = type_info(Py_TYPE(self));
  // No record means that the type derives from no registered class or mixes two bound ones, in
  // which case there is no single C++ type to create.
  if (!ti.reg) {
    PyErr_Format(PyExc_TypeError,
                 "%.200s: an IR class must derive from exactly one of the module's IR classes "
                 "(Python classes may not combine two of them)",
                 Py_TYPE(self)->tp_name);
    throw py::error_already_set();
  }
  pyd::instance *inst = inst_of(self);
  if (!inst->simple_layout) raise_uninitialised(self);
  // Running __init__ a second time reuses the existing object, so pointers to it stay valid and
  // nothing is allocated twice.
  if (inst->simple_holder_constructed) return ti.reg->upcast(inst->simple_value_holder[0]);
  void *value = ti.reg->make();
  inst->simple_value_holder[0] = value;
  ti.reg->adopt(&inst->simple_value_holder[1], value);
  inst->simple_holder_constructed = true;
  IRBase *p = ti.reg->upcast(value);
  // A bare pointer without a reference: the instance owns the C++ object, and a counted reference
  // back would keep both alive for good.
  p->self = self;
  // The bound class, which differs from Py_TYPE(self) when the instance belongs to a Python
  // subclass.
  p->own_type = ti.reg->type;
  return p;
}

void check_abstract(PyObject *self) {
  PyTypeObject *t = Py_TYPE(self);
  static const char *const member_names[4] = {"_check_attr", "_pack_cmd", "overhead", "wait_time"};
  std::string missing;
  for (int i = 0; i < 4; ++i) {
    PyObject *k = i == 0 ? names()._check_attr : i == 1 ? names()._pack_cmd : i == 2 ? names().overhead : names().wait_time;
    // A member is still abstract if lookup on the type ends at the very object saved from IRBase.
    // The order of member_names, of the names chosen above and of g_abstract has to agree. A class
    // that defines all but wait_time is refused with "abstract methods wait_time".
    if (_PyType_Lookup(t, k) == g_abstract[i]) {
      if (!missing.empty()) missing += ", ";
      missing += member_names[i];
    }
  }
  if (!missing.empty()) {
    py::object name = py::reinterpret_steal<py::object>(PyType_GetName(t));
    if (!name) throw py::error_already_set();
    PyErr_Format(PyExc_TypeError, "Can't instantiate abstract class %U with abstract methods %s", name.ptr(),
                 missing.c_str());
    throw py::error_already_set();
  }
}

void setup_type(PyHeapTypeObject *heap, initproc init) {
  PyTypeObject *t = &heap->ht_type;
  t->tp_init = init;
  // Also a marker: length(), repr() and keeps_module_str() compare tp_str with this function to
  // see whether a class replaced its text.
  t->tp_str = slot_str;
  t->tp_repr = slot_repr;
  // Gives len(obj). Truth testing falls back on it too, so an object with empty text counts as
  // false unless its class defines __bool__.
  heap->as_sequence.sq_length = slot_len;
}

void finish_type(PyObject *type, Registered &reg) {
  // Only the address is kept, and TypeInfo entries point to the same record, so `reg` must live as
  // long as the process uses the type.
  registry().push_back(&reg);
  auto *t = reinterpret_cast<PyTypeObject *>(type);
  // Nothing outside this mechanism looks instances up by C++ address, so
  // the base sub-object addresses need not be registered.
  pyd::get_type_info(t)->simple_ancestors = true;
  add_getset(type, &gs_overhead);
  // Both forms read the same way; without kSettableWaitTime, assigning to wait_time raises
  // AttributeError in the interpreter.
  add_getset(type, (reg.opts & kSettableWaitTime) ? &gs_wait_time_rw : &gs_wait_time_ro);
  if (reg.opts & kDuration) add_getset(type, &gs_duration);
  if (reg.opts & kSimData) add_method(type, &md_sim_data);
  add_method(type, &md_check_attr);
  add_method(type, (reg.opts & kPackCmdFrames) ? &md_pack_cmd_frames : &md_pack_cmd);
}

}  // namespace detail

// Called once by the module for IRBase and the categories.
void register_irbase(PyObject *irbase) {
  g_irbase = reinterpret_cast<PyTypeObject *>(irbase);
  auto *t = g_irbase;
  // Saved for the identity test in check_abstract(), so IRBase must already have its abstract
  // members at this point.
  g_abstract[0] = _PyType_Lookup(t, names()._check_attr);
  g_abstract[1] = _PyType_Lookup(t, names()._pack_cmd);
  g_abstract[2] = _PyType_Lookup(t, names().overhead);
  g_abstract[3] = _PyType_Lookup(t, names().wait_time);
  // The lookups return borrowed references. Holding them keeps the addresses from being reused,
  // which the identity comparison depends on.
  for (PyObject *o : g_abstract) Py_XINCREF(o);
  // Added to IRBase alone; the other classes inherit both.
  add_method(irbase, &md_format);
  add_method(irbase, &md_copy);
}
// The index is not checked here: it must be 0 to 9 and match the order of kCatBits.
void register_category(int index, PyObject *type) { g_cat_types[index] = reinterpret_cast<PyTypeObject *>(type); }
void add_generate_tag(PyObject *type) { add_getset(type, &gs_generate_tag); }

// ------------------------------------------------------------------ Args ----

PyObject *Args::take(const char *name) {
  // Finds one parameter's value, positional first and then by keyword, and returns a borrowed
  // reference or null when it was not given. Parameters have to be asked for in their declared
  // order, since each call uses up the next positional argument.
  Py_ssize_t nargs = args_ ? PyTuple_GET_SIZE(args_) : 0;
  PyObject *kw = nullptr;
  if (kwargs_ && PyDict_GET_SIZE(kwargs_) > 0) {
    // Keyword dicts are small: compare the keys without making a str.
    Py_ssize_t it = 0;
    PyObject *kk, *vv;
    while (PyDict_Next(kwargs_, &it, &kk, &vv)) {
      if (PyUnicode_Check(kk) && PyUnicode_CompareWithASCIIString(kk, name) == 0) {
        kw = vv;
        break;
      }
    }
  }
  if (pos_ < nargs) {
    // The same parameter was given twice, by position and by keyword.
    if (kw) {
      PyErr_Format(PyExc_TypeError, "%s.__init__() got multiple values for argument '%s'", cls_, name);
      throw py::error_already_set();
    }
    return PyTuple_GET_ITEM(args_, pos_++);
  }
  pos_ = nargs + 1;  // no further positional parameter may follow a keyword one
  if (kw) {
    ++used_kw_;
    // Stores the pointer, not a copy, so the name must outlive this object, as a string literal
    // does. The names are used to tell taken keywords from unknown ones in init_bases().
    if (n_taken_ < kMaxTaken) taken_[n_taken_++] = name;
  }
  return kw;
}

py::object Args::req(const char *name) {
  PyObject *v = take(name);
  if (!v) {
    PyErr_Format(PyExc_TypeError, "%s.__init__() missing required argument: '%s'", cls_, name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

py::object Args::opt(const char *name, py::handle dflt) {
  // An explicit None counts as given, so the default does not replace it.
  PyObject *v = take(name);
  return py::reinterpret_borrow<py::object>(v ? v : dflt.ptr());
}

py::tuple Args::rest() {
  Py_ssize_t nargs = args_ ? PyTuple_GET_SIZE(args_) : 0;
  // take() moves pos_ past the end once a positional argument is missing: with two arguments it
  // becomes 3, and the clamp to 2 yields an empty tuple.
  Py_ssize_t from = pos_ < nargs ? pos_ : nargs;
  // Lifts the check for surplus positional arguments in init_bases().
  rest_taken_ = true;
  pos_ = nargs;
  PyObject *t = PyTuple_GetSlice(args_ ? args_ : py::tuple(0).ptr(), from, nargs);
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}

void Args::init_bases() {
  Py_ssize_t nargs = args_ ? PyTuple_GET_SIZE(args_) : 0;
  // To be called after the class's own parameters have been taken, since whatever is left over now
  // counts as an error.
  if (pos_ < nargs && !rest_taken_) {
    // One is added to both counts for self, as Python does: one parameter and three arguments give
    // "takes 2 positional arguments but 4 were given".
    PyErr_Format(PyExc_TypeError, "%s.__init__() takes %zd positional arguments but %zd were given", cls_, pos_ + 1,
                 nargs + 1);
    throw py::error_already_set();
  }
  // A class that takes **kwargs hands on the whole dict, including keywords its own parameters
  // already used.
  PyObject *pass_on = kwargs_;
  if (!takes_kwargs_) {
    // Comparing counts settles the usual case without a search: two keywords given and two used
    // means that none is unknown.
    if (kwargs_ && PyDict_GET_SIZE(kwargs_) > used_kw_) {
      // Name the first keyword that no parameter took, as the interpreter does.
      Py_ssize_t it = 0;
      PyObject *kk, *vv;
      while (PyDict_Next(kwargs_, &it, &kk, &vv)) {
        bool taken = false;
        for (int i = 0; i < n_taken_ && !taken; ++i)
          taken = PyUnicode_Check(kk) && PyUnicode_CompareWithASCIIString(kk, taken_[i]) == 0;
        if (!taken) {
          PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%S'", cls_, kk);
          throw py::error_already_set();
        }
      }
      PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument", cls_);
      throw py::error_already_set();
    }
    // All keywords were used by this class's own parameters, so the bases get none.
    pass_on = nullptr;
  }
  done_ = true;
  // Hands over to the base initialisers. A class sets its own fields after this returns, so that
  // they win over the defaults.
  chain_(self_, pass_on);
}

}  // namespace velmora::ir
