// The Python face of every IR class: the fast descriptors (overhead,
// wait_time, duration, _pack_cmd, _check_attr, sim_data), the type slots
// (__init__, __str__, __repr__, __len__), __format__ and __copy__, and the
// steps that make a bound class an IR class.
#include <cstring>
#include <string>

#include "core/ir/instruction_table.h"
#include "core/tag.h"
#include "runtime/ir/ir_mechanism.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/type_doc.h"

namespace velmora::rt {

namespace mech {

// The functions from here to m_cat_pack_cmd are compared by address in ir_dispatch.cpp: a getter
// or method that finish_type puts on a class but that the lists there lack counts as foreign, and
// the class loses its fast path. For this one the dispatch calls the C++ virtual without passing
// through here, so both ways must give the same value.
PyObject *g_overhead(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->overhead().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *g_wait_time(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->wait_time().release().ptr();
  IR_CATCH(nullptr)
}
int s_wait_time(PyObject *self, PyObject *value, void *) {
  // The interpreter calls a setter with a null value for `del obj.wait_time`, so this test has to
  // come before the value is used.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute 'wait_time'");
    return -1;
  }
  IR_TRY need_cpp(self)->set_wait_time(value);
  return 0;
  // A setter reports failure as -1 where a getter returns null. The value given to IR_CATCH has to
  // match the kind of slot, or the interpreter would miss the exception.
  IR_CATCH(-1)
}
PyObject *g_duration(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->duration().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *g_generate_tag(PyObject *, void *) {
  // Ten characters without a terminator: the length is passed on explicitly, so next_text must
  // fill the whole buffer. The getter uses no state of the object, and each read asks for another
  // tag.
  char buf[10];
  tag::next_text(buf);
  return PyUnicode_FromStringAndSize(buf, 10);
}
PyObject *m_pack_cmd(PyObject *self, PyObject *) {
  IR_TRY return need_cpp(self)->pack_cmd().release().ptr();
  IR_CATCH(nullptr)
}
const Signature kPackCmdFramesSignature{"_pack_cmd", "$self, /, frames=None",
                                        "The line of assembly text (frames is not used)."};
PyObject *m_pack_cmd_frames(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  // The bound values are dropped: the binding is there for the signature alone, and
  // `_pack_cmd(frames=x)` gives the same line as `_pack_cmd()`.
  IR_TRY kPackCmdFramesSignature.bind(args, nargs, kwnames);
  return need_cpp(self)->pack_cmd().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *m_check_attr(PyObject *self, PyObject *) {
  IR_TRY need_cpp(self)->check_attr();
  Py_RETURN_NONE;
  IR_CATCH(nullptr)
}
PyObject *m_sim_data(PyObject *self, PyObject *, PyObject *) {
  // Both argument parameters are unnamed and unread, so `sim_data(1, x=2)` gives what `sim_data()`
  // gives.
  IR_TRY return need_cpp(self)->sim_data().release().ptr();
  IR_CATCH(nullptr)
}

// ---- the members as IRBase and the categories define them ---------------------
// They work on any IR object, so a Python class that combines a category with
// another IR class gets the category's member from the category, as the
// method resolution order finds it.
PyObject *g_cat_zero(PyObject *self, void *) {
  // The result is dropped because the value is a constant. The call stays so that an object
  // need_cpp refuses raises here as it does in the other members.
  IR_TRY need_cpp(self);
  return PyLong_FromLong(0);
  IR_CATCH(nullptr)
}
// Serves both overhead and wait_time of HalfPreIR. As the getter is constant, `obj.wait_time = 5`
// followed by a read of this member still gives 1.
PyObject *g_halfpre_one(PyObject *self, void *) {
  IR_TRY need_cpp(self);
  return PyLong_FromLong(1);
  IR_CATCH(nullptr)
}
int s_halfpre_wait_time(PyObject *self, PyObject *value, void *) {
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute 'wait_time'");
    return -1;
  }
  // Static form on the category, not the object's virtual set_wait_time: when a Python class
  // combines the category with another IR class, the virtual would run the other class's setter.
  IR_TRY HalfPreIR::set_wait_time_of(*need_cpp(self), value);
  return 0;
  IR_CATCH(-1)
}
PyObject *g_sim_duration(PyObject *self, void *) {
  IR_TRY return SimulationIR::duration_of_object(*need_cpp(self)).release().ptr();
  IR_CATCH(nullptr)
}
PyObject *m_sim_sim_data(PyObject *self, PyObject *, PyObject *) {
  IR_TRY return SimulationIR::sim_data_of_object(*need_cpp(self)).release().ptr();
  IR_CATCH(nullptr)
}
PyObject *m_cat_check_attr(PyObject *self, PyObject *) {
  // A category has no fields of its own to check, so `_check_attr` succeeds without running the
  // object's virtual check_attr.
  IR_TRY need_cpp(self);
  Py_RETURN_NONE;
  IR_CATCH(nullptr)
}
PyObject *m_jump_check_attr(PyObject *self, PyObject *) {
  IR_TRY JumpImmIR::check_attr_of_object(*need_cpp(self));
  Py_RETURN_NONE;
  IR_CATCH(nullptr)
}
PyObject *m_cat_pack_cmd(PyObject *self, PyObject *) {
  IR_TRY need_cpp(self);
  return empty_str().release().ptr();
  IR_CATCH(nullptr)
}

}  // namespace mech

namespace {

using namespace mech;

PyObject *m_format(PyObject *self, PyObject *spec) {
  // The text is made before the specification is looked at, so an error from making the text wins
  // over a bad specification, as in `format(str(self), spec)`. PyObject_Str goes through the
  // class's own `__str__`, which makes a subclass's override count here too.
  PyObject *text = PyObject_Str(self);
  if (!text) return nullptr;
  // PyObject_Format reports a specification that is not a str as a SystemError, so the TypeError
  // Python code expects is raised here first.
  if (!PyUnicode_Check(spec)) {  // format(str(self), spec) refuses it so
    Py_DECREF(text);
    PyErr_Format(PyExc_TypeError, "format() argument 2 must be str, not %.200s", Py_TYPE(spec)->tp_name);
    return nullptr;
  }
  PyObject *r = PyObject_Format(text, spec);
  Py_DECREF(text);
  return r;
}


}  // namespace

namespace mech {
// A new, uninitialised instance of self's class made by the class's
// __new__, checked: __new__ is the user's code and may return anything.
py::object new_instance_like(PyObject *self, PyTypeObject *t, const char *what) {
  // The caller must keep t alive through this function, since `__new__` may drop other references
  // to the class. `__init__` is not run, and the C++ object is left for the caller to make with
  // construct_cpp.
  const TypeInfo &ti = type_info(t);
  py::tuple empty(0);
  py::object obj = steal(t->tp_new(t, empty.ptr(), nullptr));
  PyTypeObject *got = Py_TYPE(obj.ptr());
  const TypeInfo &gi = type_info(got);
  // A subclass of t is accepted, but just when it rests on the same bound class, combination and
  // chain. The caller builds the C++ object from the returned object's own TypeInfo, and a
  // different layout would not fit what t promises.
  const bool same_layout = PyType_IsSubtype(got, t) && gi.reg == ti.reg && gi.combined == ti.combined &&
                           gi.chain == ti.chain;
  if (!same_layout) {
    PyErr_Format(PyExc_TypeError, "%s: %.200s.__new__ returned a %.200s object, not a new %.200s object", what,
                 t->tp_name, got->tp_name, t->tp_name);
    throw py::error_already_set();
  }
  // A `__new__` that hands out a cached instance ends here. Without this test the caller would
  // construct a second C++ object over the one in use and replace that instance's fields.
  if (cpp(obj.ptr())) {
    PyErr_Format(PyExc_TypeError, "%s: %.200s.__new__ returned an object already initialised", what, t->tp_name);
    throw py::error_already_set();
  }
  (void)self;
  return obj;
}

// The names of the slots of a type (copyreg._slotnames).
py::object slot_names(PyTypeObject *t) {
  // Looked up once and held for the process. The names come back mangled, so `__x` in class A is
  // listed as `_A__x` and can be passed to the attribute calls directly; `__dict__` and
  // `__weakref__` are left out.
  static PyObject *fn = [] {
    PyObject *copyreg = PyImport_ImportModule("copyreg");
    PyObject *f = copyreg ? PyObject_GetAttrString(copyreg, "_slotnames") : nullptr;
    Py_XDECREF(copyreg);
    return f;  // kept
  }();
  if (!fn) throw py::error_already_set();
  return steal(PyObject_CallOneArg(fn, reinterpret_cast<PyObject *>(t)));
}

PyObject *m_copy(PyObject *self, PyObject *) {
  IR_TRY
  // Held for the whole copy: __new__ and the slot reads run user code, which
  // may change self's class and drop the last reference to the old one.
  PyTypeObject *t = Py_TYPE(self);
  py::object keep_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t));
  // Read before `__new__` runs user code, so the choice of copying slots belongs to the object as
  // it was on entry, like t.
  const bool plain = need_cpp(self)->plain();
  py::object obj = new_instance_like(self, t, "__copy__");
  // Uses the new object's class instead of t, because new_instance_like may have returned an
  // instance of a subclass.
  construct_cpp(obj.ptr(), type_info(Py_TYPE(obj.ptr())));
  py::object d = steal(PyObject_GenericGetDict(self, nullptr));
  // A new dict with the same values: setting a field on the copy leaves the original alone, while
  // a list held in a field is shared by both.
  py::object nd = steal(PyDict_Copy(d.ptr()));
  if (PyObject_GenericSetDict(obj.ptr(), nd.ptr(), nullptr) < 0) throw py::error_already_set();
  if (!plain) {
    // A user's subclass may keep fields in __slots__: copied as copy.copy
    // copies them for any other object.
    py::object names_list = slot_names(t);
    for (py::handle name : names_list) {
      PyObject *v = PyObject_GetAttr(self, name.ptr());
      if (!v) {
        // Just AttributeError means an empty slot. Another exception comes from user code run by
        // the read and must reach the caller.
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

// __reduce_ex__: what pickle and copy.deepcopy need, as for a plain Python
// object: (reconstruct, (class,), state), the state being the instance
// dict, or (dict, slots) when slots hold values, or what the class's own
// __getstate__ returns. A class that overrides __reduce__ is asked for it.
PyObject *m_reduce_ex(PyObject *self, PyObject *protocol) {
  IR_TRY
  (void)protocol;
  PyTypeObject *t = Py_TYPE(self);
  py::object keep_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t));
  static PyObject *const reduce_name = key("__reduce__");
  static PyObject *const getstate_name = key("__getstate__");
  // An override is recognised by identity: when the class finds the very object that `object`
  // defines, nobody has replaced it. Calling it without this test would also send classes with no
  // override down the user path.
  PyObject *own_reduce = class_finds(t, reduce_name);
  PyObject *object_reduce = class_finds(&PyBaseObject_Type, reduce_name);
  // Comes before need_cpp, so a class with its own `__reduce__` decides for itself what to do with
  // an object that has no C++ object yet.
  if (own_reduce && own_reduce != object_reduce) return steal(PyObject_CallMethodNoArgs(self, reduce_name)).release().ptr();
  need_cpp(self);
  py::object state;
  PyObject *own_getstate = class_finds(t, getstate_name);
  PyObject *object_getstate = class_finds(&PyBaseObject_Type, getstate_name);
  // Before Python 3.11 `object` has no `__getstate__`, so object_getstate is null and whatever the
  // class finds counts as its own. From 3.11 on the inherited one is told apart by identity and
  // skipped.
  if (own_getstate && own_getstate != object_getstate) {
    state = steal(PyObject_CallMethodNoArgs(self, getstate_name));
  } else {
    py::object d = steal(PyObject_GenericGetDict(self, nullptr));
    py::dict slots;
    py::object names_list = slot_names(t);
    for (py::handle name : names_list) {
      PyObject *v = PyObject_GetAttr(self, name.ptr());
      if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        continue;
      }
      int sr = PyDict_SetItem(slots.ptr(), name.ptr(), v);
      Py_DECREF(v);
      if (sr < 0) throw py::error_already_set();
    }
    // With no filled slot the state is the dict alone; with a slot `x` holding 5 it is `(dict,
    // {"x": 5})`. The dict is the live one, not a copy, so a field changed before the state is
    // consumed shows up in it.
    state = PyDict_GET_SIZE(slots.ptr()) ? py::object(py::make_tuple(d, slots)) : d;
  }
  // Pickle stores a function by module and name, so the module's attribute is handed out. The
  // class passed along is the one held since entry, even if user code has changed the object's
  // class meanwhile.
  py::object rebuild = steal(PyObject_GetAttrString(shared().ir_module, "_reconstruct"));
  return py::make_tuple(rebuild, py::make_tuple(keep_type), state).release().ptr();
  IR_CATCH(nullptr)
}

// text_of runs `_check_attr` and then `_pack_cmd`, honouring Python overrides of both, so
// `str(obj)` can raise whatever those raise. keeps_module_str and exact compare tp_str with this
// function's address to see whether a class still makes its text this way.
PyObject *slot_str(PyObject *self) {
  IR_TRY return text_of(self).release().ptr();
  IR_CATCH(nullptr)
}
}  // namespace mech

namespace {

using namespace mech;

// Unlike slot_str, this calls the C++ object directly and does not go through the dispatch that
// looks for overrides of `_check_attr` and `_pack_cmd`.
PyObject *slot_repr(PyObject *self) {
  IR_TRY return need_cpp(self)->repr().release().ptr();
  IR_CATCH(nullptr)
}
Py_ssize_t slot_len(PyObject *self) {
  IR_TRY return need_cpp(self)->length();
  IR_CATCH(-1)
}

// A descriptor keeps a pointer to its definition record, so these records must have static
// storage. One record serves many classes; add_getset and add_method make a separate descriptor
// for each.
PyGetSetDef gs_overhead = {"overhead", g_overhead, nullptr, "issue cycles of the instruction (4 ns each)", nullptr};
// The null setter makes an assignment raise AttributeError. finish_type picks this record or the
// writable one by kSettableWaitTime.
PyGetSetDef gs_wait_time_ro = {"wait_time", g_wait_time, nullptr, "cycles the instruction occupies", nullptr};
PyGetSetDef gs_wait_time_rw = {"wait_time", g_wait_time, s_wait_time, "cycles the instruction occupies", nullptr};
PyGetSetDef gs_duration = {"duration", g_duration, nullptr, "output samples the instruction covers", nullptr};
PyGetSetDef gs_generate_tag = {"generate_tag", g_generate_tag, nullptr, "a fresh ten-digit hexadecimal tag", nullptr};
PyMethodDef md_pack_cmd = {"_pack_cmd", m_pack_cmd, METH_NOARGS, "_pack_cmd($self, /)\n--\n\nThe line of assembly text."};
// Built at start-up from kPackCmdFramesSignature, which must therefore stay defined above it in
// this same source file: initialisation follows the order of definition.
PyMethodDef md_pack_cmd_frames = kPackCmdFramesSignature.def(VELMORA_FN(m_pack_cmd_frames), METH_FASTCALL | METH_KEYWORDS);
PyMethodDef md_check_attr = {"_check_attr", m_check_attr, METH_NOARGS, "_check_attr($self, /)\n--\n\nPrepare and check the fields before the text is made."};
PyMethodDef md_sim_data = {"sim_data", VELMORA_FN(m_sim_data),
                           METH_VARARGS | METH_KEYWORDS, "sim_data($self, /, *args, **kwargs)\n--\n\nSimulated output samples (zeros of length duration)."};
PyGetSetDef gs_overhead_zero = {"overhead", g_cat_zero, nullptr, "issue cycles of the instruction (4 ns each)", nullptr};
PyGetSetDef gs_overhead_one = {"overhead", g_halfpre_one, nullptr, "issue cycles of the instruction (4 ns each)", nullptr};
PyGetSetDef gs_wait_time_zero = {"wait_time", g_cat_zero, nullptr, "cycles the instruction occupies", nullptr};
PyGetSetDef gs_wait_time_half = {"wait_time", g_halfpre_one, s_halfpre_wait_time,
                                 "cycles the instruction occupies (an assignment is kept in _wait_time)", nullptr};
PyGetSetDef gs_duration_sim = {"duration", g_sim_duration, nullptr, "output samples the instruction covers", nullptr};
PyMethodDef md_sim_data_sim = {"sim_data", VELMORA_FN(m_sim_sim_data),
                               METH_VARARGS | METH_KEYWORDS, "sim_data($self, /, *args, **kwargs)\n--\n\nSimulated output samples (zeros of length duration)."};
PyMethodDef md_check_attr_none = {"_check_attr", m_cat_check_attr, METH_NOARGS, "_check_attr($self, /)\n--\n\nPrepare and check the fields before the text is made."};
PyMethodDef md_check_attr_jump = {"_check_attr", m_jump_check_attr, METH_NOARGS, "_check_attr($self, /)\n--\n\nLook the target's index up (mapping_target)."};
PyMethodDef md_pack_cmd_empty = {"_pack_cmd", m_cat_pack_cmd, METH_NOARGS, "_pack_cmd($self, /)\n--\n\nThe line of assembly text (empty)."};
PyMethodDef md_format = {"__format__", m_format, METH_O, "__format__($self, format_spec, /)\n--\n\nThe text formatted with format_spec."};
PyMethodDef md_copy = {"__copy__", m_copy, METH_NOARGS, "__copy__($self, /)\n--\n\nShallow copy: every field, the same field objects."};
PyMethodDef md_reduce_ex = {"__reduce_ex__", m_reduce_ex, METH_O, "__reduce_ex__($self, protocol, /)\n--\n\nHow pickle and copy.deepcopy rebuild the object."};

// The descriptor checks that an object is an instance of `type` before calling the function, which
// is why the functions take self without a check. Setting it as an attribute, instead of writing
// the type's dict, also makes the interpreter renew the type's version tag, on which the cache in
// ir_dispatch.cpp relies. The type takes its own reference, so ours is dropped on both paths.
void add_getset(PyObject *type, PyGetSetDef *def) {
  PyObject *d = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(type), def);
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

}  // namespace

namespace {
// Reached when a class's TypeInfo has no single registered class (`reg` is null), so there is no
// one C++ type to construct.
[[noreturn]] void attach_cpp_error(PyTypeObject *t) {
  PyErr_Format(PyExc_TypeError,
               "%.200s: a Python class may combine one IR instruction class with categories, "
               "not two IR instruction classes",
               t->tp_name);
  throw py::error_already_set();
}

// What help() and inspect.signature show of a bound class, from its record:
// the docstring, and the internal docstring "Name(params)\n--\n\n<doc>"
// whose first line type.__text_signature__ reads. The buffer is owned by the
// type, as the interpreter's own heap types own theirs.
void set_class_texts(PyTypeObject *t, const ir::InstructionRecord &rec) {
  py::handle cls(reinterpret_cast<PyObject *>(t));
  cls.attr("__doc__") = py::str(rec.doc);
  // Nothing is put between name and parameters, so rec.params must bring its own parentheses: name
  // `X` with params `(a, b=0)` starts the text with `X(a, b=0)`.
  set_type_doc(t, std::string(rec.name) + rec.params + "\n--\n\n" + rec.doc);
}
}  // namespace

namespace detail {

// To be called inside a catch handler: the bare `throw` re-raises the exception being handled, and
// with none it ends the process. The handlers go from specific to general, because the first three
// types also derive from std::exception; with that one first, the TypeError thrown by reconstruct
// would surface as a RuntimeError.
void restore_current_exception() {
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
  if (!ti.reg) attach_cpp_error(Py_TYPE(self));
  return construct_cpp(self, ti);
}

// A member counts as abstract when the class still finds the very descriptor IRBase holds, as
// saved by register_irbase. The descriptor object is compared, not its function: a category's
// `overhead` may share g_cat_zero with IRBase's and still count as defined. A class that defines
// just `_check_attr` is refused with "_pack_cmd, overhead, wait_time".
void check_abstract(PyObject *self) {
  PyTypeObject *t = Py_TYPE(self);
  static const char *const member_names[4] = {"_check_attr", "_pack_cmd", "overhead", "wait_time"};
  std::string missing;
  for (int i = 0; i < 4; ++i) {
    // The order must match member_names and the indexes register_irbase fills, or the message
    // would name the wrong member.
    PyObject *k = i == 0 ? names()._check_attr : i == 1 ? names()._pack_cmd : i == 2 ? names().overhead : names().wait_time;
    if (class_finds(t, k) == abstract_members[i]) {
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

// Must run before finish_type, which records tp_init as it finds it. The deallocation slot is set
// separately, by setup_lifetime.
void setup_type(PyHeapTypeObject *heap, initproc init) {
  PyTypeObject *t = &heap->ht_type;
  t->tp_init = init;
  t->tp_str = slot_str;
  t->tp_repr = slot_repr;
  heap->as_sequence.sq_length = slot_len;
  // slot_traverse passes its own address to layer_visits_dict to find where the bound class's walk
  // begins, so this slot must hold that same function.
  t->tp_traverse = slot_traverse;
}

void finish_type(PyObject *type, Registered &reg) {
  auto *t = reinterpret_cast<PyTypeObject *>(type);
  // This check and the next come before the first change to the registry or the class, so a class
  // refused here leaves no entry behind.
  const ir::InstructionRecord *rec = ir::record_of(reg.kind);
  if (!rec) {
    PyErr_Format(PyExc_ImportError, "IR class %s has no record in the instruction table",
                 reg.name ? reg.name : "(unnamed)");
    throw py::error_already_set();
  }
  // The kind indexes by_kind, so a derived struct that inherits its base's kind would take over
  // the base's entry.
  if (const Registered *before = by_kind()[static_cast<std::size_t>(reg.kind)]; before && before != &reg) {
    PyErr_Format(PyExc_ImportError,
                 "IR class %s is bound twice: does a struct derived from its struct lack its own kind?",
                 rec->name.data());
    throw py::error_already_set();
  }
  set_class_texts(t, *rec);
  // The registry and by_kind keep the address, so reg must outlive the class.
  registry().push_back(&reg);
  reg.init = t->tp_init;
  reg.new_ = t->tp_new;
  by_kind()[static_cast<std::size_t>(reg.kind)] = &reg;
  // Nothing outside this mechanism looks instances up by C++ address, so
  // the base sub-object addresses need not be registered.
  pyd::get_type_info(t)->simple_ancestors = true;
  if ((reg.opts & kCategory) || reg.kind == Kind::IRBase) {
    // The members as IRBase and the categories define them (constants, and
    // HalfPreIR's, SimulationIR's and JumpImmIR's own).
    const bool half = reg.kind == Kind::HalfPreIR;
    // HalfPreIR reads 1 for both overhead and wait_time, the other categories and IRBase read 0
    // for both.
    add_getset(type, half ? &gs_overhead_one : &gs_overhead_zero);
    add_getset(type, half ? &gs_wait_time_half : &gs_wait_time_zero);
    if (reg.opts & kDuration) add_getset(type, &gs_duration_sim);
    if (reg.opts & kSimData) add_method(type, &md_sim_data_sim);
    add_method(type, reg.kind == Kind::JumpImmIR ? &md_check_attr_jump : &md_check_attr_none);
    add_method(type, &md_pack_cmd_empty);
    // Going on would replace the members just set with those that call the object's virtuals, and
    // a class combining a category with another IR class would no longer get the category's
    // member.
    return;
  }
  // An IR class's members call its C++ virtuals.
  add_getset(type, &gs_overhead);
  // Both variants share the getter g_wait_time, so the dispatch treats reading the same way
  // whether or not the class allows assignment.
  add_getset(type, (reg.opts & kSettableWaitTime) ? &gs_wait_time_rw : &gs_wait_time_ro);
  if (reg.opts & kDuration) add_getset(type, &gs_duration);
  if (reg.opts & kSimData) add_method(type, &md_sim_data);
  add_method(type, &md_check_attr);
  add_method(type, (reg.opts & kPackCmdFrames) ? &md_pack_cmd_frames : &md_pack_cmd);
}

}  // namespace detail

// Called once by the module for IRBase and the categories.
void register_irbase(PyObject *irbase) {
  irbase_type = reinterpret_cast<PyTypeObject *>(irbase);
  auto *t = irbase_type;
  // IRBase must have been through finish_type by now, since that sets the descriptors saved here.
  // check_abstract compares against them.
  abstract_members[0] = class_finds(t, names()._check_attr);
  abstract_members[1] = class_finds(t, names()._pack_cmd);
  abstract_members[2] = class_finds(t, names().overhead);
  abstract_members[3] = class_finds(t, names().wait_time);
  // These references are kept for the process. If a patched IRBase dropped a descriptor, its
  // address could be reused by another object, and check_abstract would take that one for
  // abstract.
  for (PyObject *o : abstract_members) Py_XINCREF(o);
  // Set on IRBase alone; the classes derived from it inherit all three, and a subclass can still
  // override them.
  add_method(irbase, &md_format);
  add_method(irbase, &md_copy);
  add_method(irbase, &md_reduce_ex);
}
void add_generate_tag(PyObject *type) { add_getset(type, &gs_generate_tag); }
const Registered *registered_class(PyTypeObject *type) { return find_registered(type); }

py::object reconstruct(py::handle cls) {
  // PyType_Check has to come first, as the subtype test reads its argument as a type. A null
  // irbase_type means register_irbase has not run yet, and then every class is refused.
  if (!PyType_Check(cls.ptr()) || !irbase_type || !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls.ptr()), irbase_type))
    throw py::type_error("_reconstruct needs an IR class");
  auto *t = reinterpret_cast<PyTypeObject *>(cls.ptr());
  const TypeInfo &ti = type_info(t);
  // Refused before `__new__` is called, so no user code runs for a class that could not be given a
  // C++ object.
  if (!ti.reg) attach_cpp_error(t);
  py::object obj = new_instance_like(nullptr, t, "_reconstruct");
  // The object comes back with its C++ object but without `__init__` having run; the fields arrive
  // afterwards, when pickle or copy.deepcopy applies the state m_reduce_ex returned.
  construct_cpp(obj.ptr(), type_info(Py_TYPE(obj.ptr())));
  return obj;
}

}  // namespace velmora::rt
