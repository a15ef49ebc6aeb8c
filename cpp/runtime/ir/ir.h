// The IR object model shared by every module that works on IR (part of the
// runtime library libvelmora_runtime.so): how an IR class is declared in C++,
// bound to Python (velmora.orvix._ir holds the classes), and recognised
// quickly by C++ passes in any module.
//
// Every Python-visible IR class is a C++ struct mirroring the Python class
// tree: the ten categories derive `public virtual IRBase`, a concrete class
// derives its categories in the listed order. The C++ object carries no
// Python state of its own: every field lives in the instance __dict__ (any
// value may be stored, later passes add attributes, the garbage collector sees
// every reference, copy.copy copies it). The C++ object gives the virtual
// members (`overhead`, `wait_time`, `duration`, `sim_data`, `check_attr`,
// `pack_cmd`, `length`, `repr`) and reads its fields through `get`/`set`.
//
// The Python side of every class is made by `bind_ir<T, Bases...>` (bind.h):
// the type slots __init__, __str__, __repr__, __len__ and fast descriptors
// for the members above, all calling the C++ virtuals. C++ code that works on
// IR objects it did not create goes through the dispatch functions below
// (`overhead_of`, `text_of`, ...): they call the C++ virtual when the member
// found on the object's class is the built-in one, and the Python protocol
// otherwise (a user's subclass or a monkeypatched class), with the same result.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ir/kinds.h"
#include "runtime/py/export.h"
#include "runtime/py/helpers.h"

namespace velmora::rt {

namespace py = pybind11;

// Import velmora.orvix._ir (once): a module that works on IR objects calls
// this when it loads, so the IR classes are registered with the runtime
// before any of its functions runs.
VELMORA_RT_API void import_ir();

// ---- category bits (shared with the pure C++ view, core/ir/kinds.h) ----
using ir::Cat;
using ir::kPre;
using ir::kUnfix;
using ir::kFix;
using ir::kLoadDDR;
using ir::kOverlap;
using ir::kHalfPre;
using ir::kFake;
using ir::kSimulation;
using ir::kReconstitution;
using ir::kJumpImm;
using ir::kIR;
using ir::Kind;

// The empty str.
VELMORA_RT_API py::str empty_str();

// ---- the C++ classes ------------------------------------------------------
// The vtables and type information of these classes live in the runtime
// library (each has an out-of-line virtual defined there), so dynamic_cast and
// exceptions agree across modules.
struct VELMORA_RT_API GenTagMixin {
  virtual ~GenTagMixin();
};

struct VELMORA_RT_API IRBase : GenTagMixin {
  // The Python object that owns this C++ object (borrowed: the object owns
  // us through its holder) and the registered class it was made for.
  PyObject *self = nullptr;
  PyTypeObject *own_type = nullptr;

  // Field access. For the package's own exact classes a field is read from
  // and written to the instance __dict__ directly; for a user's subclass by
  // the attribute protocol (properties and slots of the subclass apply).
  // `get` raises AttributeError for a missing field.
  py::object get(PyObject *name) const;
  // The field, or a null object when it is missing.
  py::object find(PyObject *name) const;
  void set(PyObject *name, py::handle value) const;
  bool plain() const { return Py_TYPE(self) == own_type; }

  // Timing and text contract. Defaults are IRBase's declared bodies.
  ~IRBase() override;
  virtual py::object overhead() const { return pyint(0); }
  virtual py::object wait_time() const { return pyint(0); }
  // Only classes bound with a settable wait_time reach this.
  virtual void set_wait_time(py::handle value);
  // SimulationIR members: samples covered and simulated samples.
  virtual py::object duration() const;
  virtual py::object sim_data() const;
  virtual void check_attr() {}
  virtual py::object pack_cmd() { return empty_str(); }
  // The text of pack_cmd written into `out` (which arrives empty) without
  // making a str: classes whose text is built in C++ override it and return
  // true; the default returns false at once and the caller takes pack_cmd.
  // It must do exactly what pack_cmd does (same reads, same errors).
  virtual bool pack_into(std::string &out) {
    (void)out;
    return false;
  }
  // pack_cmd of a class that overrides pack_into: the text made in a reused
  // buffer, as a str.
  py::object packed_str();
  // __len__ and __repr__: the text's length and "<Name: tag>: text".
  virtual Py_ssize_t length() const;
  virtual py::object repr() const;
};

// Field initialisation of IRBase (tag, real_wait_time, line, kernel,
// index_map), from the keyword arguments passed down the chain.
VELMORA_RT_API void init_base_fields(IRBase &self, PyObject *kwargs);

// ---- categories -----------------------------------------------------------
// Each category has `own_fields(self)`, run by the construction chain.
struct VELMORA_RT_API PreIR : virtual IRBase {
  ~PreIR() override;
  static constexpr std::uint32_t cat = kPre;
  static void own_fields(IRBase &) {}
};
struct VELMORA_RT_API UnfixIR : virtual IRBase {
  ~UnfixIR() override;
  static constexpr std::uint32_t cat = kUnfix;
  static void own_fields(IRBase &self);  // ir_sub = [], irhead = 0
};
struct VELMORA_RT_API FixIR : virtual IRBase {
  ~FixIR() override;
  static constexpr std::uint32_t cat = kFix;
  static void own_fields(IRBase &) {}
};
struct VELMORA_RT_API LoadDDRIR : virtual IRBase {
  ~LoadDDRIR() override;
  static constexpr std::uint32_t cat = kLoadDDR;
  static void own_fields(IRBase &self);  // wait_trig False, b_width 2, mode 0
};
struct VELMORA_RT_API OverlapIR : virtual IRBase {
  ~OverlapIR() override;
  static constexpr std::uint32_t cat = kOverlap;
  static void own_fields(IRBase &) {}
};
struct VELMORA_RT_API HalfPreIR : virtual IRBase {
  ~HalfPreIR() override;
  static constexpr std::uint32_t cat = kHalfPre;
  static void own_fields(IRBase &) {}
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  void set_wait_time(py::handle value) override { set_wait_time_of(*this, value); }
  static void set_wait_time_of(const IRBase &self, py::handle value);  // stores _wait_time
};
struct VELMORA_RT_API FakeIR : virtual IRBase {
  ~FakeIR() override;
  static constexpr std::uint32_t cat = kFake;
  static void own_fields(IRBase &) {}
};
struct VELMORA_RT_API SimulationIR : virtual IRBase {
  ~SimulationIR() override;
  static constexpr std::uint32_t cat = kSimulation;
  static void own_fields(IRBase &self);  // sim_ir_type = SimIRType.NORMAL
  py::object duration() const override { return duration_of_object(*this); }
  py::object sim_data() const override { return sim_data_of_object(*this); }
  // The category's members for any IR object (also one whose Python class
  // combines SimulationIR with another IR class): int(wait_time), truncated;
  // np.zeros(duration).
  static py::object duration_of_object(const IRBase &self);
  static py::object sim_data_of_object(const IRBase &self);
};
struct VELMORA_RT_API ReconstitutionIR : virtual IRBase {
  ~ReconstitutionIR() override;
  static constexpr std::uint32_t cat = kReconstitution;
  static void own_fields(IRBase &) {}
};
struct VELMORA_RT_API JumpImmIR : virtual IRBase {
  ~JumpImmIR() override;
  static constexpr std::uint32_t cat = kJumpImm;
  static void own_fields(IRBase &self);  // target None, cmd_idx 0
  void check_attr() override { check_attr_of_object(*this); }
  void mapping_target() { mapping_target_of(*this); }
  // For any IR object: _check_attr calls mapping_target (through Python for
  // a subclass); mapping_target sets cmd_idx =
  // kernel.instr_target_map.get(target.tag, -1), or 0 without kernel.
  static void check_attr_of_object(const IRBase &self);
  static void mapping_target_of(const IRBase &self);
};

// SimulationIR.SimIRType values (the flag objects are made at module init).
enum SimIRType : int { kNormal = 0, kWait = 1, kBranch = 2, kLoop = 4, kJump = 8, kIgnore = 128 };
// The IntFlag member for a value.
VELMORA_RT_API py::object sim_ir_type(int value);

// ---- per-type information --------------------------------------------------
struct Registered;  // a class bound with bind_ir (bind.h)

// The field-read rule's answers for one of the package's own classes
// (ir_read.h): for each field name read so far, whether the class finds
// nothing of that name, valid while the class keeps the version tag
// `version`. An open-addressing table of name pointers (the names are held),
// the low bit of a slot set when the class finds nothing of the name.
struct VELMORA_RT_API FieldReadCache {
  static constexpr std::size_t kSlots = 64;
  unsigned int version = 0;  // 0: no answer kept (0 is never a valid tag)
  std::size_t used = 0;
  std::uintptr_t slots[kSlots] = {};
  FieldReadCache() = default;
  FieldReadCache(const FieldReadCache &) = delete;
  FieldReadCache &operator=(const FieldReadCache &) = delete;
  ~FieldReadCache();  // releases the names
  void clear();       // forgets every answer (releases the names)
};

struct TypeInfo {
  PyTypeObject *type = nullptr;
  std::uint32_t cats = 0;             // category bits, 0 for a non-IR type
  Kind kind = Kind::none;             // the kind of `reg`
  // The bound class the type derives from: the one IR class of a Python
  // class that combines it with categories, the first category of one that
  // combines categories only; null for a non-IR type and for a class that
  // combines two IR instruction classes (refused when it is created).
  const Registered *reg = nullptr;
  // A Python class that combines several bound classes: their instance
  // layout holds one C++ object per bound base (`reg`'s is the one used),
  // and construction runs along `chain`, the bound classes of the method
  // resolution order (IRBase excepted), as Python's cooperative __init__ does.
  bool combined = false;
  std::vector<const Registered *> chain;
  // Which members found on the type are the module's own (dispatch bits of
  // mechanism.cpp), valid while the type's version tag is `ours_version`.
  mutable unsigned int ours_version = 0;
  mutable std::uint32_t ours = 0;
  // The runtime's functions behind those members (valid with `ours`).
  mutable getter overhead_fn = nullptr, wait_time_fn = nullptr, duration_fn = nullptr;
  mutable PyCFunction check_attr_fn = nullptr, pack_cmd_fn = nullptr;
  // The read rule's answers per field name, kept the same way (made at the
  // first field read of an object of a bound class itself; never replaced).
  mutable std::unique_ptr<FieldReadCache> field_reads;
};

namespace detail {
// The pointer-keyed open-addressing cache of TypeInfo (one per process, in
// the runtime library; looked up inline, filled by add_type_info).
struct TypeSlot {
  PyTypeObject *key;
  TypeInfo *val;
};
struct VELMORA_RT_API TypeCache {
  std::size_t mask = 255;
  std::size_t used = 0;
  TypeSlot *slots;
  TypeCache();
  static std::size_t hash(PyTypeObject *t) {
    auto v = reinterpret_cast<std::uintptr_t>(t);
    return static_cast<std::size_t>((v >> 4) * 0x9E3779B97F4A7C15ull >> 20);
  }
  TypeInfo *lookup(PyTypeObject *t) const {
    for (std::size_t i = hash(t) & mask;; i = (i + 1) & mask) {
      if (slots[i].key == t) return slots[i].val;
      if (!slots[i].key) return nullptr;
    }
  }
  void insert(PyTypeObject *t, TypeInfo *v);
  void erase(PyTypeObject *t);
  void grow();
};
VELMORA_RT_API extern TypeCache type_cache;
VELMORA_RT_API const TypeInfo &add_type_info(PyTypeObject *t);
}  // namespace detail

// Category bits and registration of a type: a few nanoseconds after the
// first call for the type (a pointer-keyed cache).
inline const TypeInfo &type_info(PyTypeObject *t) {
  if (TypeInfo *ti = detail::type_cache.lookup(t)) return *ti;
  return detail::add_type_info(t);
}
inline std::uint32_t categories(PyObject *o) { return type_info(Py_TYPE(o)).cats; }

// The C++ object of an IR instance (nullptr when o is not an IR object or
// not initialised).
VELMORA_RT_API IRBase *cpp(PyObject *o);

// The kind of an object (Kind::none for anything that is no IR object).
inline Kind kind_of(PyObject *o) { return type_info(Py_TYPE(o)).kind; }
// Whether o is an object of a bound class itself (no user subclass) whose
// members have not been replaced at run time: a pass may then rely on the
// class's own behaviour without asking.
VELMORA_RT_API bool exact(PyObject *o);

// ---- fields -------------------------------------------------------------------
// A field of any object: straight from the instance dict for the module's
// own exact classes, by the attribute protocol otherwise (a subclass's
// property applies). field() raises the interpreter's AttributeError when
// it is missing; find_field() returns a null object.
VELMORA_RT_API py::object field(PyObject *o, PyObject *name);
VELMORA_RT_API py::object find_field(PyObject *o, PyObject *name);
VELMORA_RT_API void set_field(PyObject *o, PyObject *name, PyObject *value);

// ---- dispatch: C++ for built-in members, the Python protocol otherwise ----
VELMORA_RT_API py::object overhead_of(PyObject *o);
VELMORA_RT_API py::object wait_time_of(PyObject *o);
VELMORA_RT_API py::object duration_of(PyObject *o);
VELMORA_RT_API void check_attr_of(PyObject *o);
VELMORA_RT_API py::object pack_cmd_of(PyObject *o);
// The text contract: _check_attr, then _pack_cmd (what str() of an IR gives).
VELMORA_RT_API py::object text_of(PyObject *o);
// The same for an object whose TypeInfo is at hand. With `buf`, a class
// that builds its text in C++ (pack_into) leaves it in *buf and the result
// is a null object; otherwise the result is the text object.
VELMORA_RT_API py::object text_of(PyObject *o, const TypeInfo &ti, std::string *buf = nullptr);
// Whether a type keeps the module's __str__ (its text is the text contract).
VELMORA_RT_API bool keeps_module_str(PyTypeObject *t);

// ---- the module's shared Python objects -------------------------------------
struct Shared {
  PyObject *numpy = nullptr;           // the numpy module
  PyObject *global_config = nullptr;   // the settings table
  PyObject *assembly_error = nullptr;  // AssemblyError
  PyObject *sim_ir_type = nullptr;     // SimulationIR.SimIRType
  PyObject *sim_flags[256] = {};       // SimIRType members by value (0..255)
  PyObject *io_channel_mapping = nullptr;
  PyObject *ir_module = nullptr;       // velmora.orvix._ir
};
VELMORA_RT_API Shared &shared();

}  // namespace velmora::rt
