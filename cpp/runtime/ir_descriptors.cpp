// The Python face of every IR class: the fast descriptors (overhead,
// wait_time, duration, _pack_cmd, _check_attr, sim_data), the type slots
// (__init__, __str__, __repr__, __len__), __format__ and __copy__, and the
// steps that make a bound class an IR class.
#include <string>

#include "core/tag.h"
#include "runtime/ir_mechanism.h"

namespace velmora::rt {

namespace mech {

// The getters hand the interpreter a new reference through release(). The value given to IR_CATCH
// is the failure mark of the slot's return type: null for an object, -1 for an int or a length.
PyObject *g_overhead(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->overhead().release().ptr();
  IR_CATCH(nullptr)
}
PyObject *g_wait_time(PyObject *self, void *) {
  IR_TRY return need_cpp(self)->wait_time().release().ptr();
  IR_CATCH(nullptr)
}
int s_wait_time(PyObject *self, PyObject *value, void *) {
  // A null value is how the interpreter passes `del obj.wait_time` to a setter.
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
  char buf[10];
  // Called anew on each read, with nothing kept on the object. The length is passed along with the
  // buffer, so the ten characters need no terminating null.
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
PyObject *m_sim_data(PyObject *self, PyObject *, PyObject *) {
  IR_TRY return need_cpp(self)->sim_data().release().ptr();
  IR_CATCH(nullptr)
}

}  // namespace mech

namespace {

using namespace mech;

PyObject *m_format(PyObject *self, PyObject *spec) {
  // The spec is applied to the text, so str's own format rules hold: with ">20", a 12-character
  // text gets 8 spaces in front. The text is made before the spec is checked, so a failure in
  // making it is reported first.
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


}  // namespace

namespace mech {
PyObject *m_copy(PyObject *self, PyObject *) {
  IR_TRY IRBase *src = need_cpp(self);
  PyTypeObject *t = Py_TYPE(self);
  const Registered *reg = type_info(t).reg;
  py::tuple empty(0);
  // __init__ is not run for the copy; its state comes from the clone and the dict below. tp_new
  // gets no arguments, so a Python subclass with its own __new__ must accept a call without any.
  py::object obj = py::reinterpret_steal<py::object>(t->tp_new(t, empty.ptr(), nullptr));
  if (!obj) throw py::error_already_set();
  pyd::instance *inst = inst_of(obj.ptr());
  if (!inst->simple_layout) raise_uninitialised(obj.ptr());
  void *value = reg->clone(inst_of(self)->simple_value_holder[0]);
  inst->simple_value_holder[0] = value;
  reg->adopt(&inst->simple_value_holder[1], value);
  // Set only after adopt has built the holder in the slot behind the value pointer: pybind11
  // destroys the holder at deallocation when this flag is true.
  inst->simple_holder_constructed = true;
  // The stored pointer is an untyped address of the concrete class, so the registered upcast has
  // to find the IRBase part; a plain cast could give a wrong address.
  IRBase *dst = reg->upcast(value);
  dst->self = obj.ptr();
  dst->own_type = src->own_type;
  // The dict is copied and its values are shared: setting a field on the copy leaves the source
  // alone, while changing a shared list shows in both.
  PyObject *d = PyObject_GenericGetDict(self, nullptr);
  if (!d) throw py::error_already_set();
  PyObject *nd = PyDict_Copy(d);
  Py_DECREF(d);
  if (!nd) throw py::error_already_set();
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
    // copyreg's _slotnames walks the class's bases and gives private slot names in their mangled
    // form, so the attribute calls below find them.
    py::object names_list = py::reinterpret_steal<py::object>(PyObject_CallOneArg(slotnames, reinterpret_cast<PyObject *>(t)));
    if (!names_list) throw py::error_already_set();
    for (py::handle name : names_list) {
      PyObject *v = PyObject_GetAttr(self, name.ptr());
      if (!v) {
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

PyObject *slot_str(PyObject *self) {
  IR_TRY return text_of(self).release().ptr();
  IR_CATCH(nullptr)
}
}  // namespace mech

namespace {

using namespace mech;

PyObject *slot_repr(PyObject *self) {
  IR_TRY return need_cpp(self)->repr().release().ptr();
  IR_CATCH(nullptr)
}
Py_ssize_t slot_len(PyObject *self) {
  IR_TRY return need_cpp(self)->length();
  IR_CATCH(-1)
}

// Descriptors keep a pointer to their definition record, not a copy, so these records have to be
// static.
PyGetSetDef gs_overhead = {"overhead", g_overhead, nullptr, "issue cycles of the instruction (4 ns each)", nullptr};
PyGetSetDef gs_wait_time_ro = {"wait_time", g_wait_time, nullptr, "cycles the instruction occupies", nullptr};
PyGetSetDef gs_wait_time_rw = {"wait_time", g_wait_time, s_wait_time, "cycles the instruction occupies", nullptr};
PyGetSetDef gs_duration = {"duration", g_duration, nullptr, "output samples the instruction covers", nullptr};
PyGetSetDef gs_generate_tag = {"generate_tag", g_generate_tag, nullptr, "a fresh ten-digit hexadecimal tag", nullptr};
PyMethodDef md_pack_cmd = {"_pack_cmd", m_pack_cmd, METH_NOARGS, "the line of assembly text"};
// The METH_KEYWORDS flag makes the interpreter call this with three arguments, though the table's
// field has the two-argument type; the cast through void (*)() only carries the pointer across.
PyMethodDef md_pack_cmd_frames = {"_pack_cmd", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_pack_cmd_frames)),
                                  METH_VARARGS | METH_KEYWORDS, "the line of assembly text"};
PyMethodDef md_check_attr = {"_check_attr", m_check_attr, METH_NOARGS, "prepare and check the fields before the text is made"};
PyMethodDef md_sim_data = {"sim_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_sim_data)),
                           METH_VARARGS | METH_KEYWORDS, "simulated output samples (zeros of length duration)"};
PyMethodDef md_format = {"__format__", m_format, METH_O, "the text formatted with format_spec"};
PyMethodDef md_copy = {"__copy__", m_copy, METH_NOARGS, "shallow copy: every field, the same field objects"};

void add_getset(PyObject *type, PyGetSetDef *def) {
  PyObject *d = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(type), def);
  // Setting the attribute takes its own reference, so ours is dropped on success and failure
  // alike; Py_XDECREF covers the case where no descriptor was made.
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

namespace detail {

void restore_current_exception() {
  // Only valid inside a catch block, since a bare throw with no active exception ends the process.
  // The pybind11 types come before std::exception, their base, so that a py::type_error stays a
  // TypeError and does not become a RuntimeError.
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
  if (!ti.reg) {
    PyErr_Format(PyExc_TypeError,
                 "%.200s: an IR class must derive from exactly one of the module's IR classes "
                 "(Python classes may not combine two of them)",
                 Py_TYPE(self)->tp_name);
    throw py::error_already_set();
  }
  pyd::instance *inst = inst_of(self);
  if (!inst->simple_layout) raise_uninitialised(self);
  // A second call finds the holder built and returns the same C++ part, so fields already set
  // survive and nothing is made twice.
  if (inst->simple_holder_constructed) return ti.reg->upcast(inst->simple_value_holder[0]);
  void *value = ti.reg->make();
  inst->simple_value_holder[0] = value;
  ti.reg->adopt(&inst->simple_value_holder[1], value);
  inst->simple_holder_constructed = true;
  IRBase *p = ti.reg->upcast(value);
  p->self = self;
  // This is the bound class of the registration, even when self is an instance of a Python
  // subclass of it.
  p->own_type = ti.reg->type;
  return p;
}

void check_abstract(PyObject *self) {
  PyTypeObject *t = Py_TYPE(self);
  // The order is shared with the key choice in the loop and with the indexes register_irbase fills
  // in abstract_members; change all three together.
  static const char *const member_names[4] = {"_check_attr", "_pack_cmd", "overhead", "wait_time"};
  std::string missing;
  for (int i = 0; i < 4; ++i) {
    PyObject *k = i == 0 ? names()._check_attr : i == 1 ? names()._pack_cmd : i == 2 ? names().overhead : names().wait_time;
    // The lookup runs no descriptor, so no property is evaluated. A member still counts as
    // abstract when the very object found on IRBase is reached; any override is another object. A
    // class that defines only overhead and wait_time is refused with "_check_attr, _pack_cmd".
    if (_PyType_Lookup(t, k) == abstract_members[i]) {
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
  t->tp_str = slot_str;
  t->tp_repr = slot_repr;
  // This also decides truth tests: an object of length 0 is false unless its class defines
  // __bool__.
  heap->as_sequence.sq_length = slot_len;
}

void finish_type(PyObject *type, Registered &reg) {
  // The registry keeps the address, so reg must outlive this call and must not move.
  registry().push_back(&reg);
  auto *t = reinterpret_cast<PyTypeObject *>(type);
  reg.kind = irview::kind_of_name(reg.name);
  reg.init = t->tp_init;
  reg.new_ = t->tp_new;
  if (reg.kind != Kind::none) by_kind()[static_cast<std::size_t>(reg.kind)] = &reg;
  // Nothing outside this mechanism looks instances up by C++ address, so
  // the base sub-object addresses need not be registered.
  pyd::get_type_info(t)->simple_ancestors = true;
  // The class gets descriptor objects of its own, found before those of IRBase, which is what lets
  // it pass check_abstract. The option bits choose between variants, such as a wait_time with or
  // without a setter.
  add_getset(type, &gs_overhead);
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
  // The four members must already be on IRBase here, as these objects are what check_abstract
  // compares against.
  abstract_members[0] = _PyType_Lookup(t, names()._check_attr);
  abstract_members[1] = _PyType_Lookup(t, names()._pack_cmd);
  abstract_members[2] = _PyType_Lookup(t, names().overhead);
  abstract_members[3] = _PyType_Lookup(t, names().wait_time);
  // The lookups gave borrowed references; owning them keeps the addresses from being reused if an
  // attribute of IRBase is replaced later.
  for (PyObject *o : abstract_members) Py_XINCREF(o);
  add_method(irbase, &md_format);
  add_method(irbase, &md_copy);
}
void add_generate_tag(PyObject *type) { add_getset(type, &gs_generate_tag); }

}  // namespace velmora::rt
