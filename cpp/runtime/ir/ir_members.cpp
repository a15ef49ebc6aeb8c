// The C++ side of every IR object: field access through the instance dict,
// IRBase's and the categories' members, the construction fields, the line
// buffer and the module's shared objects.
#include "core/tag.h"
#include "runtime/ir/ir_mechanism.h"
#include "runtime/ir/ir_text.h"

namespace velmora::rt {

using namespace mech;

py::str empty_str() { return py::reinterpret_steal<py::str>(PyUnicode_FromStringAndSize("", 0)); }

Shared &shared() {
  static Shared *s = new Shared();
  return *s;
}

py::object sim_ir_type(int value) {
  PyObject *f = (value >= 0 && value < 256) ? shared().sim_flags[value] : nullptr;
  if (f) return py::reinterpret_borrow<py::object>(f);
  return py::reinterpret_steal<py::object>(PyObject_CallFunction(shared().sim_ir_type, "i", value));
}


// Anchors of the vtables and type information (kept in this library).
GenTagMixin::~GenTagMixin() = default;
IRBase::~IRBase() = default;
PreIR::~PreIR() = default;
UnfixIR::~UnfixIR() = default;
FixIR::~FixIR() = default;
LoadDDRIR::~LoadDDRIR() = default;
OverlapIR::~OverlapIR() = default;
HalfPreIR::~HalfPreIR() = default;
FakeIR::~FakeIR() = default;
SimulationIR::~SimulationIR() = default;
ReconstitutionIR::~ReconstitutionIR() = default;
JumpImmIR::~JumpImmIR() = default;

// ------------------------------------------------------ default members -----

void IRBase::set_wait_time(py::handle) { raise(PyExc_AttributeError, "wait_time cannot be set on this class"); }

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
    if (!made) return text_length(buf.str());
    text = made.release().ptr();
  } else {
    text = PyObject_Str(self);
  }
  if (!text) throw py::error_already_set();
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
  pack_into(buf.str());
  return to_str(buf.str());
}

namespace {
std::string *g_line_buffer = new std::string();  // kept for the life of the process
bool g_line_buffer_busy = false;                 // guarded by the GIL
}  // namespace

LineBuffer::LineBuffer() {
  if (g_line_buffer_busy) {
    buf_ = &own_;
  } else {
    g_line_buffer_busy = true;
    buf_ = g_line_buffer;
    buf_->clear();
  }
}
LineBuffer::~LineBuffer() {
  if (buf_ == g_line_buffer) g_line_buffer_busy = false;
}

py::object IRBase::repr() const {
  py::object tag = get(names().tag);
  if (!PyUnicode_Check(tag.ptr())) {
    PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str", Py_TYPE(tag.ptr())->tp_name);
    throw py::error_already_set();
  }
  py::object name = py::reinterpret_steal<py::object>(PyType_GetName(Py_TYPE(self)));
  if (!name) throw py::error_already_set();
  py::object text = Py_TYPE(self)->tp_str == slot_str ? text_of(self)
                                                       : py::reinterpret_steal<py::object>(PyObject_Str(self));
  if (!text) throw py::error_already_set();
  if (!PyUnicode_Check(text.ptr())) {
    PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text.ptr())->tp_name);
    throw py::error_already_set();
  }
  py::object r = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("<%U: %U>: %U", name.ptr(), tag.ptr(), text.ptr()));
  if (!r) throw py::error_already_set();
  return r;
}

void init_base_fields(IRBase &self, PyObject *kwargs) {
  const Names &n = names();
  static PyObject *const generate_tag = key("generate_tag");
  const bool plain = self.plain();
  py::object tag;
  if (plain || our_getter(class_finds(Py_TYPE(self.self), generate_tag), g_generate_tag)) {
    // An ASCII str of ten characters, written in place (no decoding of the text).
    tag = steal(PyUnicode_New(10, 127));
    tag::next_text(reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(tag.ptr())));
  } else {  // a subclass that draws its tags itself
    tag = attr_of(self.self, generate_tag);
  }
  // The kernel is looked up before any field is set, so the five fields can be written in one step.
  PyObject *kernel = nullptr;
  if (kwargs) {
    kernel = PyDict_GetItemWithError(kwargs, n.kernel);
    if (!kernel && PyErr_Occurred()) throw py::error_already_set();
  }
  py::object kernel_ref = py::reinterpret_borrow<py::object>(kernel ? kernel : Py_None);
  if (plain && fill_base_dict(self, tag.ptr(), kernel_ref.ptr())) return;
  self.set(n.tag, tag);
  self.set(n.real_wait_time, pyint(0));
  self.set(n.line, pyint(0));
  self.set(n.kernel, kernel_ref);
  self.set(n.index_map, py::dict());
}

// ----------------------------------------------------------- categories -----

void UnfixIR::own_fields(IRBase &self) {
  self.set(names().ir_sub, py::list());
  self.set(names().irhead, pyint(0));
}
void LoadDDRIR::own_fields(IRBase &self) {
  self.set(names().wait_trig, py::bool_(false));
  self.set(names().b_width, pyint(2));
  self.set(names().mode, pyint(0));
}
void HalfPreIR::set_wait_time_of(const IRBase &self, py::handle value) { self.set(names()._wait_time, value); }
void SimulationIR::own_fields(IRBase &self) { self.set(names().sim_ir_type, sim_ir_type(kNormal)); }
py::object SimulationIR::duration_of_object(const IRBase &self) {
  py::object w = wait_time_of(self.self);
  if (PyLong_CheckExact(w.ptr())) return w;
  return steal(PyNumber_Long(w.ptr()));
}
py::object SimulationIR::sim_data_of_object(const IRBase &self) {
  static PyObject *zeros = PyObject_GetAttrString(shared().numpy, "zeros");
  if (!zeros) throw py::error_already_set();
  py::object n = duration_of(self.self);
  return steal(PyObject_CallOneArg(zeros, n.ptr()));
}
void JumpImmIR::own_fields(IRBase &self) {
  self.set(names().target, py::none());
  self.set(names().cmd_idx, pyint(0));
}
void JumpImmIR::check_attr_of_object(const IRBase &self) {
  if (self.plain()) return mapping_target_of(self);
  static PyObject *const k = key("mapping_target");
  steal(PyObject_CallMethodNoArgs(self.self, k));
}
void JumpImmIR::mapping_target_of(const IRBase &self) {
  const Names &n = names();
  py::object kernel = self.get(n.kernel);
  if (kernel.is_none()) {
    self.set(n.cmd_idx, pyint(0));
    return;
  }
  py::object map = kernel.attr(py::handle(n.instr_target_map));
  py::object target = self.get(n.target);
  // The target's tag: straight from its fields when it is one of the module's own objects.
  py::object tag = field(target.ptr(), n.tag);
  PyObject *m = map.ptr();
  if (PyDict_CheckExact(m)) {
    PyObject *v = PyDict_GetItemWithError(m, tag.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (v)
      self.set(n.cmd_idx, v);
    else
      self.set(n.cmd_idx, pyint(-1));
    return;
  }
  py::object v = map.attr(py::handle(n.get))(tag, -1);
  self.set(n.cmd_idx, v);
}

}  // namespace velmora::rt
