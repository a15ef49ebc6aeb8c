// Binding an IR class: `bind_ir<T, Bases...>(module, options)`, the class's
// name, constructor parameters and docstring taken from the record of T's
// kind in the instruction table (core/ir/instructions.def). Used by
// velmora.orvix._ir, which owns the classes; see cpp/modules/_ir/README.md
// for the walk-through.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/ir/instruction_table.h"
#include "runtime/ir/ir.h"
#include "runtime/py/arg_binder.h"

namespace velmora::rt {

class Args;

// A bound class's constructor parameters, made once from its record's list
// and kept for the process's lifetime: the signature the binder binds a call
// by, and the interned names of the parameters a keyword can give (the
// other keywords of a call go on to the bases without passing the binder).
struct InitParams {
  Signature signature;
  std::vector<PyObject *> keyword_names;
  InitParams(const char *name, const char *params) : signature(name, params, "") {}
};

// What the mechanism needs to know about a bound C++ class.
struct Registered {
  const char *name = nullptr;
  unsigned opts = 0;
  Kind kind = Kind::none;
  PyTypeObject *type = nullptr;
  initproc init = nullptr;                             // the class's own __init__ slot
  newfunc new_ = nullptr;                              // and its __new__ slot
  IRBase *(*upcast)(void *value) = nullptr;           // value pointer -> IRBase*
  void *(*make)() = nullptr;                           // a new T in the interpreter's small-object memory
  void (*adopt)(void *holder_place, void *value) = nullptr;  // construct the holder
  void (*destroy)(void *value) = nullptr;              // the T of make destroyed and its memory freed
  // The class's step of the construction chain: a category's own fields,
  // or an instruction class's own parameters and fields (T::init).
  void (*own_fields)(IRBase &self) = nullptr;
  void (*step)(IRBase &self, Args &a) = nullptr;
  // The constructor's parameters, made once from the record's list.
  const InitParams *params = nullptr;
  bool category() const { return opts & (1u << 5); }  // kCategory
};

// A constructor's arguments bound once, at the start of the call, to the
// parameter list of the class's record (core/ir/instructions.def) with the
// runtime's argument binder, as the `def __init__(self, <record's
// parameters>)` of a class written in Python binds them: the same refusals,
// its `self` counted. A struct's `init` reads its values by position in that
// list (`a.get<0>()` is the record's first parameter), so a parameter's name
// is written only in its record. The extra keyword arguments (`**kwargs`) go
// on to the bases (IRBase takes `kernel` from them, ignores the others).
class VELMORA_RT_API Args {
 public:
  using Chain = void (*)(IRBase &, PyObject *kwargs);
  // Binds `obj(*args, **kwargs)` (either may be null) to the parameters of
  // class `cls`; raises TypeError as that def does.
  Args(const Registered &cls, PyObject *obj, PyObject *args, PyObject *kwargs, Chain chain, IRBase &self);
  ~Args();
  Args(const Args &) = delete;
  Args &operator=(const Args &) = delete;

  // The value of the record's I-th parameter (0-based, `*args` and
  // `**kwargs` left out): the argument given, else its default.
  template <std::size_t I>
  py::object get() const {
    return value(I);
  }
  // Whether the caller gave the record's I-th parameter.
  template <std::size_t I>
  bool given() const {
    return was_given(I);
  }
  // The extra positional arguments (a `*args` parameter; empty when none).
  py::tuple varargs() const { return bound_.varargs(); }
  // Runs the construction chain (IRBase fields, then the categories' fields
  // from the last listed to the first). Set the class's own fields after this.
  void init_bases();
  bool bases_done() const { return done_; }
  // For an object whose Python class combines several bound classes: the
  // bases are the classes after `from` in the type's chain (TypeInfo).
  void along(const TypeInfo &ti, const Registered *from);

 private:
  static void run_along(IRBase &self, PyObject *obj, PyObject *kwargs, const std::vector<const Registered *> &chain,
                        std::size_t i);
  BoundArgs bind_call(PyObject *obj, PyObject *args, PyObject *kwargs);  // fills the call's members first
  py::object value(std::size_t i) const;
  bool was_given(std::size_t i) const;
  void release_keyword_values();

  static constexpr std::size_t kInline = 16;
  const Registered &cls_;
  const Signature &sig_;
  PyObject *obj_;
  Chain chain_;
  IRBase &self_;
  // The call as the binder reads it: the receiver, the positional arguments,
  // then the keyword values (owned here while the call runs), and the names.
  PyObject *inline_[kInline];
  std::vector<PyObject *> spill_;
  PyObject *const *stack_ = nullptr;
  Py_ssize_t nargs_ = 0, nkw_ = 0;  // nkw_: the keywords given to the binder
  PyObject *kwargs_;                 // every keyword argument of the call (borrowed from the caller)
  py::object kwnames_;
  bool done_ = false;
  std::vector<const Registered *> chain_list_;  // a copy: the type may change while user code runs
  std::size_t chain_from_ = 0;
  bool along_ = false;
  BoundArgs bound_;  // last: bound once the members above are set
};

// Options of bind_ir.
enum Option : unsigned {
  kSettableWaitTime = 1u << 0,  // `wait_time` accepts assignment (T::set_wait_time)
  kDuration = 1u << 1,          // the class defines `duration`
  kSimData = 1u << 2,           // the class defines `sim_data`
  kPackCmdFrames = 1u << 3,     // `_pack_cmd(frames=None)` instead of `_pack_cmd()`
  kCategory = 1u << 5,          // a structural category (own_fields runs in the chain)
};

// The kind of a struct bound by bind_ir: the struct's own `static constexpr
// Kind kind = Kind::IRDelay;` (the one place it names its class), and for
// IRBase and the ten categories, which the runtime declares, the lines below.
template <class T>
struct KindOf {
  static constexpr Kind value = T::kind;
};
#define VELMORA_RT_KIND_OF(name) \
  template <>                    \
  struct KindOf<name> {          \
    static constexpr Kind value = Kind::name; \
  };
VELMORA_RT_KIND_OF(IRBase)
VELMORA_RT_KIND_OF(PreIR)
VELMORA_RT_KIND_OF(UnfixIR)
VELMORA_RT_KIND_OF(FixIR)
VELMORA_RT_KIND_OF(LoadDDRIR)
VELMORA_RT_KIND_OF(OverlapIR)
VELMORA_RT_KIND_OF(HalfPreIR)
VELMORA_RT_KIND_OF(FakeIR)
VELMORA_RT_KIND_OF(SimulationIR)
VELMORA_RT_KIND_OF(ReconstitutionIR)
VELMORA_RT_KIND_OF(JumpImmIR)
#undef VELMORA_RT_KIND_OF

namespace detail {

template <class T>
Registered &reg_of() {
  static Registered r;
  return r;
}

// The construction chain of T: IRBase fields, then each listed category's
// own fields from the last listed to the first (a category's own when T is
// one).
template <class T, class... Bases>
void chain(IRBase &self, PyObject *kwargs) {
  init_base_fields(self, kwargs);
  if constexpr (requires(IRBase &s) { T::own_fields(s); }) {
    if (reg_of<T>().opts & kCategory) {
      T::own_fields(self);
      return;
    }
  }
  if constexpr (sizeof...(Bases) > 0 && (requires(IRBase &s) { Bases::own_fields(s); } && ...)) {
    using Fn = void (*)(IRBase &);
    constexpr Fn fns[] = {&Bases::own_fields...};
    for (std::size_t i = sizeof...(Bases); i-- > 0;) fns[i](self);
  }
}

// The C++ object of an instance lives in the interpreter's small-object
// memory (made and freed far faster than by the C++ heap for these few
// pointers). pybind11's deallocation of a combined class's objects reaches
// it through the class's `dealloc`, replaced by dealloc_value.
template <class T>
void *make_value() {
  static_assert(alignof(T) <= 16, "the interpreter's allocator aligns to 16 bytes");
  void *raw = PyObject_Malloc(sizeof(T));
  if (!raw) throw std::bad_alloc();
  try {
    return new (raw) T();
  } catch (...) {
    PyObject_Free(raw);
    throw;
  }
}
template <class T>
void destroy_value(void *value) {
  T *p = static_cast<T *>(value);
  p->~T();
  PyObject_Free(p);
}
// Gives a bound class the runtime's deallocation (ir_dealloc.cpp).
VELMORA_RT_API void setup_lifetime(PyHeapTypeObject *heap);
template <class T>
void dealloc_value(pybind11::detail::value_and_holder &v_h) {
  if (v_h.holder_constructed()) {
    auto &holder = v_h.holder<std::unique_ptr<T>>();
    T *p = holder.release();
    holder.~unique_ptr<T>();
    v_h.set_holder_constructed(false);
    if (p) destroy_value<T>(p);
  }
  v_h.value_ptr() = nullptr;
}

template <class T>
concept HasInit = requires(IRBase &s, Args &a) { T::init(s, a); };

// The C++ object of a Python instance under construction (made on first use).
VELMORA_RT_API IRBase *attach_cpp(PyObject *self);
// Refuse creating an abstract IRBase.
VELMORA_RT_API void check_abstract(PyObject *self);
// Exception translation for the C slot functions.
VELMORA_RT_API void restore_current_exception();

template <class T, class... Bases>
int tp_init(PyObject *self, PyObject *args, PyObject *kwargs) {
  try {
    if constexpr (std::is_same_v<T, IRBase>) check_abstract(self);
    IRBase *p = attach_cpp(self);
    const Registered &r = reg_of<T>();
    Args a(r, self, args, kwargs, &chain<T, Bases...>, *p);
    const TypeInfo &ti = type_info(Py_TYPE(self));
    if (ti.combined) a.along(ti, &r);
    if constexpr (HasInit<T>) T::init(*p, a);
    if (!a.bases_done()) a.init_bases();
    return 0;
  } catch (...) {
    restore_current_exception();
    return -1;
  }
}

VELMORA_RT_API void setup_type(PyHeapTypeObject *heap, initproc init);
// The constructor parameters of class `name` from its record's list
// ("(width, **kwargs)"), made once and kept for the process's lifetime; a
// list the binder cannot read raises ImportError.
VELMORA_RT_API const InitParams *constructor_params(const char *name, const char *record_params);
// Registers a newly bound class under its kind (a kind bound twice raises
// ImportError) and gives it the docstring and the constructor signature of
// its record.
VELMORA_RT_API void finish_type(PyObject *type, Registered &reg);

}  // namespace detail

// Called once by the IR module: IRBase, the ten categories in their order
// (PreIR, UnfixIR, FixIR, LoadDDRIR, OverlapIR, HalfPreIR, FakeIR,
// SimulationIR, ReconstitutionIR, JumpImmIR), the mixin's generate_tag.
VELMORA_RT_API void register_irbase(PyObject *irbase);
VELMORA_RT_API void register_category(int index, PyObject *type);
VELMORA_RT_API void add_generate_tag(PyObject *type);
// The registration of a class bound by bind_ir (null for any other type).
VELMORA_RT_API const Registered *registered_class(PyTypeObject *type);
// _ir._reconstruct(cls): a new object of an IR class with its C++ object and
// no field, for pickle and copy.deepcopy (the state is set afterwards).
VELMORA_RT_API py::object reconstruct(py::handle cls);

// Bind IR class T with its Python bases in order (the same as its C++
// bases), under the name of its kind's record, with the record's docstring
// and constructor parameters. T must be default constructible and declare its
// kind (KindOf); `static void init(IRBase &self, Args &a)`, when T declares
// one, reads the constructor's arguments by position (`a.get<0>()`, ...),
// calls `a.init_bases()` and then sets the class's own fields.
template <class T, class... Bases>
py::class_<T, Bases...> bind_ir(py::module_ &m, unsigned opts = 0) {
  static_assert(std::is_base_of_v<GenTagMixin, T>);
  constexpr Kind kind = KindOf<T>::value;
  constexpr std::string_view record_name = ir::record<kind>().name;
  static_assert(record_name.data()[record_name.size()] == '\0', "a record's name is a whole literal");
  constexpr const char *name = record_name.data();
  py::class_<T, Bases...> cls(m, name, py::multiple_inheritance(), py::dynamic_attr(),
                              py::custom_type_setup([](PyHeapTypeObject *heap) {
                                detail::setup_type(heap, &detail::tp_init<T, Bases...>);
                                detail::setup_lifetime(heap);
                              }));
  Registered &r = detail::reg_of<T>();
  r.name = name;
  r.kind = kind;
  r.opts = opts;
  r.params = detail::constructor_params(name, ir::record<kind>().params);
  r.type = reinterpret_cast<PyTypeObject *>(cls.ptr());
  r.upcast = [](void *v) -> IRBase * { return static_cast<T *>(v); };
  r.make = &detail::make_value<T>;
  // The holder owns the value only in name: the deallocation releases it
  // and frees the value by `destroy` (the holder never deletes it).
  r.adopt = [](void *place, void *v) { new (place) std::unique_ptr<T>(static_cast<T *>(v)); };
  r.destroy = &detail::destroy_value<T>;
  pybind11::detail::get_type_info(reinterpret_cast<PyTypeObject *>(cls.ptr()))->dealloc = &detail::dealloc_value<T>;
  if constexpr (requires(IRBase &s) { T::own_fields(s); }) {
    if (opts & kCategory) r.own_fields = &T::own_fields;
  }
  r.step = [](IRBase &self, Args &a) {
    if constexpr (detail::HasInit<T>) T::init(self, a);
    if (!a.bases_done()) a.init_bases();
  };
  detail::finish_type(cls.ptr(), r);
  return cls;
}

}  // namespace velmora::rt
