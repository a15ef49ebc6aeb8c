// Frame, envelope and signal handles: Wave, Frame, Envelope, Signal.
#include "module_parts.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::brisq {

// Builds the Python classes a program uses to name a queue's frames and envelopes and to pair
// them. Each handle stores its owning queue under instruction. Frame and Envelope also take a tag
// once in the constructor, and their freq and content setters build a record from that tag into
// _ins, which format hands out. Multiplying a frame and an envelope of the same queue goes through
// product, which makes a Signal holding both. create_handles has to run before any of this,
// because it fills the class slots and type tuples in the shared State that product reads.
const rt::Signature kWaveInit{"__init__", "$self, /, ins_obj, ins_id",
    "Bind the handle to the queue that owns it."};
const rt::Signature kFrameInit{"__init__", "$self, /, ins_obj, ins_id, freq",
    "A frame of the queue with its first frequency."};
const rt::Signature kFrameMul{"__mul__", "$self, /, other",
    "Pair this frame with an envelope (or a signal's envelope) as a Signal."};
const rt::Signature kEnvelopeInit{"__init__", "$self, /, ins_obj, ins_id, content",
    "An envelope of the queue with its first content."};
const rt::Signature kEnvelopeMul{"__mul__", "$self, /, other",
    "Pair this envelope with a frame (or a signal's frame) as a Signal."};
const rt::Signature kSignalInit{"__init__", "$self, /, ins_obj, ins_id",
    "An empty pairing of a frame and an envelope."};

namespace {

// The exact check refuses subclasses of dict as well. The dict's contents are never read here.
void require_dict(PyObject *ins_id) {
  if (!PyDict_CheckExact(ins_id)) rt::raise_arg_type("ins_id", "dict", ins_id);
}

// The index argument of Frame and Envelope: an int as it is, another number
// through int(), anything else refused. The value is not kept.
void check_index(PyObject *ins_id) {
  // True and False are not exact ints, so they take the longer way below and pass there.
  if (PyLong_CheckExact(ins_id)) return;
  if (!PyNumber_Check(ins_id)) rt::raise_arg_type("ins_id", "int", ins_id);
  // The call matters only for its failure: a NaN float passes PyNumber_Check, yet int() cannot
  // convert it.
  steal(PyNumber_Long(ins_id));
}

// Every handle constructor ends up here: Wave and Signal directly, Frame and Envelope through
// wave_init_empty. The dict is checked before the attribute is written, so a refused ins_id leaves
// the handle's instruction as it was.
void wave_init_impl(PyObject *self, PyObject *ins_obj, PyObject *ins_id) {
  require_dict(ins_id);
  rt::set_attr(self, st().n.instruction, ins_obj);
}

// Frame and Envelope take an index as ins_id, so an empty dict stands in to satisfy require_dict.
void wave_init_empty(PyObject *self, PyObject *ins_obj) {
  py::object d = steal(PyDict_New());
  wave_init_impl(self, ins_obj, d.ptr());
}

PyObject *wave_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *ins_obj, *ins_id;
    bind_args(kWaveInit, args, nargs, kw, &ins_obj, &ins_id);
    wave_init_impl(self, ins_obj, ins_id);
    return py::none();
  });
}

// str() of a class already has angle brackets, so they nest: a class a.Frame whose queue prints as
// q gives <<class 'a.Frame'>::q>. The type is taken from self, so a subclass shows its own name.
PyObject *wave_repr(PyObject *self, PyObject *) {
  return guarded([&] {
    py::object cls = str_of(reinterpret_cast<PyObject *>(Py_TYPE(self)));
    py::object ins = rt::attr(self, st().n.instruction);
    return concat({text("<"), cls, text("::"), str_of(ins.ptr()), text(">")});
  });
}

// ---- Frame ----

PyObject *frame_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *ins_obj, *ins_id, *freq;
    bind_args(kFrameInit, args, nargs, kw, &ins_obj, &ins_id, &freq);
    check_index(ins_id);
    double f = PyFloat_AsDouble(freq);
    // -1.0 is both a possible frequency and PyFloat_AsDouble's error value, so only a pending
    // Python error makes it a failure.
    if (f == -1.0 && PyErr_Occurred()) throw_py();
    // The constructor normalises to a float, so 5 is stored as 5.0. The freq setter does no such
    // conversion and keeps whatever it is given.
    py::object fval = steal(PyFloat_FromDouble(f));
    wave_init_empty(self, ins_obj);
    py::object tag = fresh_tag(self);
    // The tag must be in place before freq is assigned, because the freq setter reads it to build
    // the record.
    rt::set_attr(self, st().n.tag, tag);
    // This assignment goes through the freq property, so frame_set_freq stores _freq and makes the
    // first record in _ins.
    rt::set_attr(self, st().n.freq, fval);
    return py::none();
  });
}

PyObject *frame_get_freq(PyObject *self, void *) {
  return guarded([&] { return rt::attr(self, st().n._freq); });
}

// Each assignment builds another record under the unchanged tag and points _ins at it; a record
// fetched earlier through format is not edited.
int frame_set_freq(PyObject *self, PyObject *value, void *) {
  return guarded_status([&] {
    // Python calls a setter with a null value for a del statement.
    if (!value) raise(PyExc_AttributeError, "can't delete attribute 'freq'");
    const Names &n = st().n;
    rt::set_attr(self, n._freq, value);
    py::object tag = rt::attr(self, n.tag);
    py::object rec = make_record(st().QInsFrame, tag.ptr(), {{n.freq, value}});
    rt::set_attr(self, n._ins, rec);
  });
}

// Shared by Frame and Envelope. It returns the record left by the last setter call, and builds
// nothing itself.
PyObject *handle_format(PyObject *self, PyObject *) {
  return guarded([&] { return rt::attr(self, st().n._ins); });
}

// Product of a handle with `other`; `frame_first` tells which side self is.
py::object product(PyObject *self, PyObject *other, bool frame_first) {
  State &s = st();
  const Names &n = s.n;
  // A frame accepts an envelope or a Signal, an envelope accepts a frame or a Signal; frame times
  // frame is refused. The refusal is a ValueError and not NotImplemented, so Python does not go on
  // to try the other operand's __rmul__.
  if (!is_instance(other, frame_first ? s.envelope_or_signal : s.frame_or_signal)) {
    py::object a = str_of(reinterpret_cast<PyObject *>(Py_TYPE(self)));
    py::object b = str_of(reinterpret_cast<PyObject *>(Py_TYPE(other)));
    raise_obj(PyExc_ValueError, concat({a, text("不能与"), b, text("做乘法运算")}).ptr());
  }
  py::object mine = rt::attr(self, n.instruction);
  py::object theirs = rt::attr(other, n.instruction);
  // Owners are compared by identity, so two queues that compare equal still count as different,
  // and no user __eq__ runs.
  if (mine.ptr() != theirs.ptr())
    raise(PyExc_ValueError, frame_first ? "隶属于的instruction不同，不能直接相乘"
                                        : "They belong to different instructions and cannot be directly multiplied");
  // Signal's constructor demands a dict for ins_id, and an empty one is enough. It leaves frame
  // and envelope as None until they are set below.
  py::object d = steal(PyDict_New());
  PyObject *argv[] = {mine.ptr(), d.ptr()};
  py::object sig = steal(PyObject_Vectorcall(s.Signal, argv, 2, nullptr));
  const bool other_is_signal = is_instance(other, s.Signal);
  if (frame_first) {
    // For f2 * (f1 * e1) the new Signal holds f2 and e1, and the right-hand Signal stays
    // unchanged. A Signal whose envelope is still None passes that None on.
    py::object env = other_is_signal ? rt::attr(other, n.envelope) : borrow(other);
    rt::set_attr(sig.ptr(), n.frame, self);
    rt::set_attr(sig.ptr(), n.envelope, env);
  } else {
    // The mirror case: e2 * (f1 * e1) gives a Signal of f1 and e2.
    py::object fr = other_is_signal ? rt::attr(other, n.frame) : borrow(other);
    rt::set_attr(sig.ptr(), n.frame, fr);
    rt::set_attr(sig.ptr(), n.envelope, self);
  }
  return sig;
}

PyObject *frame_mul(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *other;
    bind_args(kFrameMul, args, nargs, kw, &other);
    return product(self, other, true);
  });
}

// ---- Envelope ----

PyObject *envelope_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *ins_obj, *ins_id, *content;
    bind_args(kEnvelopeInit, args, nargs, kw, &ins_obj, &ins_id, &content);
    check_index(ins_id);
    wave_init_empty(self, ins_obj);
    py::object tag = fresh_tag(self);
    rt::set_attr(self, st().n.tag, tag);
    // Like freq in frame_init, this runs the property setter, so the tag has to be set first. The
    // content is passed on without a check or conversion.
    rt::set_attr(self, st().n.content, content);
    return py::none();
  });
}

PyObject *envelope_get_content(PyObject *self, void *) {
  return guarded([&] { return rt::attr(self, st().n._content); });
}

int envelope_set_content(PyObject *self, PyObject *value, void *) {
  return guarded_status([&] {
    if (!value) raise(PyExc_AttributeError, "can't delete attribute 'content'");
    const Names &n = st().n;
    rt::set_attr(self, n._content, value);
    // The value is read back through the public property, so a subclass that overrides the content
    // getter decides what goes into the record.
    py::object stored = rt::attr(self, n.content);
    py::object tag = rt::attr(self, n.tag);
    // The record's field is spelled envelop, unlike the handle's own attribute, content.
    py::object rec = make_record(st().QInsEnvelop, tag.ptr(), {{n.envelop, stored.ptr()}});
    rt::set_attr(self, n._ins, rec);
  });
}

// The order of the operands does not affect the pair: e * f fills the same frame and envelope as f
// * e.
PyObject *envelope_mul(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *other;
    bind_args(kEnvelopeMul, args, nargs, kw, &other);
    return product(self, other, false);
  });
}

// ---- Signal ----

PyObject *signal_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *ins_obj, *ins_id;
    bind_args(kSignalInit, args, nargs, kw, &ins_obj, &ins_id);
    wave_init_impl(self, ins_obj, ins_id);
    // Both attributes exist from the start, so reading an unpaired Signal gives None and not an
    // AttributeError.
    rt::set_attr(self, st().n.frame, Py_None);
    rt::set_attr(self, st().n.envelope, Py_None);
    return py::none();
  });
}

// CPython keeps pointers to method and getset entries, so these tables must have static lifetime.
// The null entry marks the end of each table.
PyMethodDef wave_methods[] = {
    kWaveInit.def(cfunc(wave_init), FAST),
    {"__repr__", cfunc(wave_repr), METH_NOARGS, "__repr__($self, /)\n--\n\nThe handle's class and owning queue."},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef frame_methods[] = {
    kFrameInit.def(cfunc(frame_init), FAST),
    kFrameMul.def(cfunc(frame_mul), FAST),
    {"format", cfunc(handle_format), METH_NOARGS,
     "format($self, /)\n--\n\nThe frame's current definition record."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef frame_getsets[] = {
    {"freq", frame_get_freq, frame_set_freq, "The frame's frequency in Hz; setting it makes a new definition record.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef envelope_methods[] = {
    kEnvelopeInit.def(cfunc(envelope_init), FAST),
    kEnvelopeMul.def(cfunc(envelope_mul), FAST),
    {"format", cfunc(handle_format), METH_NOARGS,
     "format($self, /)\n--\n\nThe envelope's current definition record."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef envelope_getsets[] = {
    {"content", envelope_get_content, envelope_set_content,
     "The envelope's samples or waveform; setting it makes a new definition record.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Signal gets no tag and no record here, hence no format entry.
PyMethodDef signal_methods[] = {
    kSignalInit.def(cfunc(signal_init), FAST),
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Needs the names and GenTagMixin already in State. Wave is built first because the other three
// classes take it as their base.
void create_handles(py::module_ &m) {
  State &s = st();
  py::object wave = make_class("Wave", py::make_tuple(borrow(s.GenTagMixin)),
                               "A handle owned by an instruction queue: the root of frames, envelopes and signals.");
  add_methods(wave.ptr(), wave_methods);
  rt::add_class_signature(wave);
  py::object enum_ = py::module_::import("enum").attr("IntEnum");
  py::list members;
  const char *tags[] = {"none", "frame", "envelope", "signal"};
  // Gives none=0, frame=1, envelope=2 and signal=3. The values follow the order of the array, so
  // inserting a name in the middle would renumber those after it.
  for (int i = 0; i < 4; ++i) members.append(py::make_tuple(tags[i], i));
  // Module and qualname are passed because enum's call form cannot work out the nested place by
  // itself, and pickle needs both to find Wave.Tag again.
  py::object tag_enum = enum_("Tag", members, py::arg("module") = "velmora.compiler.brisq",
                              py::arg("qualname") = "Wave.Tag");
  tag_enum.attr("__doc__") = "Kinds of handle.";
  wave.attr("Tag") = tag_enum;

  py::object frame = make_class("Frame", py::make_tuple(wave), "A frame of a channel queue: a frequency under a fixed tag.");
  add_methods(frame.ptr(), frame_methods);
  add_getsets(frame.ptr(), frame_getsets);
  py::object envelope =
      make_class("Envelope", py::make_tuple(wave), "An envelope of a channel queue: samples under a fixed tag.");
  add_methods(envelope.ptr(), envelope_methods);
  add_getsets(envelope.ptr(), envelope_getsets);
  py::object signal = make_class("Signal", py::make_tuple(wave), "A frame paired with an envelope, ready to play.");
  add_methods(signal.ptr(), signal_methods);

  // State holds raw pointers, so each class gets an extra reference that outlives the local
  // objects.
  s.Wave = wave.inc_ref().ptr();
  s.Frame = frame.inc_ref().ptr();
  s.Envelope = envelope.inc_ref().ptr();
  s.Signal = signal.inc_ref().ptr();
  // Tuples in the form isinstance accepts, built once here for the operand check in product.
  // release hands their reference to State.
  s.envelope_or_signal = py::make_tuple(envelope, signal).release().ptr();
  s.frame_or_signal = py::make_tuple(frame, signal).release().ptr();
  m.attr("Wave") = wave;
  m.attr("Frame") = frame;
  m.attr("Envelope") = envelope;
  m.attr("Signal") = signal;
}

}  // namespace velmora::bind::brisq
