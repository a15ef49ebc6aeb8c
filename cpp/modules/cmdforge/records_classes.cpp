// The command record classes: KVXCommand and its drive records, the capture
// window, the envelope definition and the probe records. They are data
// classes made at module load (so construction, equality, text form and
// copying behave exactly like data classes, subclasses included) whose
// methods are C functions installed as method descriptors, so they show
// `Class.method` qualified names and the signatures of their docstrings.
#include "envelope.h"
#include "records.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::cmdforge {

namespace {

const char *const kModuleName = "velmora.compiler.cmdforge";

// Describes one field for make_dataclass. The default is borrowed, and its owner has to keep it
// alive until the class is made.
struct FieldSpec {
  const char *name;
  const char *annotation;
  PyObject *default_value;  // null: required
};

py::object make_dataclass(const char *name, py::object base, std::initializer_list<FieldSpec> fields) {
  py::dict ns;
  // A dict keeps insertion order, and dataclass reads the fields in that order, so the order of
  // the specs fixes the positional arguments.
  py::dict ann;
  ns["__module__"] = kModuleName;
  ns["__qualname__"] = name;
  for (const auto &f : fields) {
    ann[f.name] = f.annotation;
    // A default is an ordinary class attribute of the same name, which is where dataclass looks
    // for it. A field without one is required.
    if (f.default_value) ns[f.name] = py::reinterpret_borrow<py::object>(f.default_value);
  }
  ns["__annotations__"] = ann;
  py::tuple bases = base ? py::make_tuple(base) : py::tuple(0);
  py::object type_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
  return type_(name, bases, ns);
}

// dataclass generates a call to __post_init__ just when the class already has one, so this step
// comes after the methods are added. It changes the class in place and returns the same object.
py::object finish_dataclass(py::object cls) {
  py::object dataclass = py::module_::import("dataclasses").attr("dataclass");
  return dataclass(cls);
}

void register_kind(py::module_ &m, Kind k, const char *name, py::object cls) {
  // The table holds its own reference, so the class stays alive even if the module attribute is
  // deleted or replaced.
  st().types[k] = cls.inc_ref().ptr();
  m.attr(name) = cls;
}

// ---- method bodies -------------------------------------------------------------

void check_attr(py::handle) {}

// Byte form through the record: _check_attr, _pack_cmd, list2bytes.
py::object bytes_through_record(py::handle self) {
  const Names &n = st().n;
  steal(PyObject_CallMethodNoArgs(self.ptr(), n._check_attr));
  // Looked up on the record and not called directly, so a _pack_cmd or list2bytes written in a
  // Python subclass is used here too.
  py::object slots = steal(PyObject_CallMethodNoArgs(self.ptr(), n._pack_cmd));
  return steal(PyObject_CallMethodOneArg(self.ptr(), n.list2bytes, slots.ptr()));
}

// A method table entry needs a plain function pointer, which cannot carry a captured kind. The
// kind is therefore a template argument, and each one gets a function of its own.
template <Kind K>
py::object drive_pack(py::handle self) {
  return pack_cmd_generic(K, self.ptr());
}
template <Kind K>
py::object probe_pack(py::handle self) {
  return probe_pack_cmd_generic(K, self.ptr());
}
template <Kind K>
void post_init_of(py::handle self) {
  post_init(K, self.ptr());
}
py::object capture_length(py::handle self) { return capture_len(self.ptr()); }
py::object capture_bytes(py::handle self) { return capture_bytes_generic(self.ptr()); }
py::object envelope_record_bytes(py::handle self) { return envelope_bytes(self.ptr()); }

// The overhead properties' getters (called with the record as their one argument).
template <Kind K>
PyObject *play_overhead(PyObject *, PyObject *self) {
  // Called straight from the interpreter, which C++ exceptions must not pass through, so the work
  // runs inside rt::guarded. release() hands the new reference to the caller instead of dropping
  // it.
  return rt::guarded([&] { return overhead_generic(K, self).release().ptr(); });
}
// Needs no guard: nothing here throws, and when the float cannot be made the result is null with
// the error set, which is how a C function reports failure.
PyObject *no_overhead(PyObject *, PyObject *) { return PyFloat_FromDouble(0.0); }
PyObject *probe_overhead(PyObject *, PyObject *) { return PyFloat_FromDouble(core::kProbeStep); }

py::object drive_words(py::handle cmd) { return list2bytes_drive(cmd); }
py::object probe_words(py::handle cmd) { return list2bytes_probe(cmd); }
py::object frequency_word(py::handle freq) { return frequency_word_obj(freq.ptr()); }
py::object phase_word(py::handle phase) { return phase_word_obj(phase.ptr()); }

// ---- signatures and method records ------------------------------------------------

const rt::Signature kCheckAttr{"_check_attr", "$self, /", "Check the fields before packing (nothing to check here)."};
const rt::Signature kBytes{"__bytes__", "$self, /", "The record's command word: list2bytes(_pack_cmd())."};
const rt::Signature kCaptureLen{"__len__", "$self, /", "The number of probe words of the capture window."};
const rt::Signature kCaptureBytes{"__bytes__", "$self, /", "The probe words of the capture window."};
const rt::Signature kEnvelopeBytes{"__bytes__", "$self, /", "The envelope's image in envelope memory."};
const rt::Signature kCapturePost{"__post_init__", "$self, /", "Check the capture window's fields."};
const rt::Signature kEnvelopePost{"__post_init__", "$self, /", "Check the envelope and set its memory layout."};
const rt::Signature kRecordPost{"__post_init__", "$self, /", "Check the fields and set the record's tables."};
const rt::Signature kDrivePack{"_pack_cmd", "$self, /", "The record's slot list of a drive word."};
const rt::Signature kProbePack{"_pack_cmd", "$self, /", "The record's slot list of a probe word."};
const rt::Signature kDriveWords{"list2bytes", "$cls, cmd", "A drive word from its slot list."};
const rt::Signature kProbeWords{"list2bytes", "$cls, cmd", "A probe word from its slot list."};
const rt::Signature kFrequency{"frequency_normalization32", "$cls, freq", "The 32-bit frequency word of freq in Hz."};
const rt::Signature kPhase{"phase_normalization32", "$cls, phase", "The 32-bit phase word of phase in radians."};

// The interpreter keeps a pointer to a method record and does not copy it, so these have static
// storage. They stand below the signatures because objects at this level of one file are
// initialised from top to bottom.
PyMethodDef check_attr_def = rt::method_def<check_attr, kCheckAttr>();
PyMethodDef bytes_def = rt::method_def<bytes_through_record, kBytes>();
PyMethodDef capture_len_def = rt::method_def<capture_length, kCaptureLen>();
PyMethodDef capture_bytes_def = rt::method_def<capture_bytes, kCaptureBytes>();
PyMethodDef envelope_bytes_def = rt::method_def<envelope_record_bytes, kEnvelopeBytes>();
PyMethodDef capture_post_def = rt::method_def<post_init_of<K_CAPTURE>, kCapturePost>();
PyMethodDef envelope_post_def = rt::method_def<post_init_of<K_ENVELOP>, kEnvelopePost>();
PyMethodDef kvx_pack_def = rt::method_def<drive_pack<K_KVX>, kDrivePack>();
PyMethodDef probe_root_pack_def = rt::method_def<probe_pack<K_PROBE>, kProbePack>();

// The records of the kinds' methods, made when a class is (after the
// signatures above are constructed).
template <Kind K>
PyMethodDef *drive_pack_def() {
  // A local static is made once for each kind, at the first call, and its address stays valid for
  // the rest of the run, as the installed method requires.
  static PyMethodDef def = rt::method_def<drive_pack<K>, kDrivePack>();
  return &def;
}
template <Kind K>
PyMethodDef *probe_pack_def() {
  static PyMethodDef def = rt::method_def<probe_pack<K>, kProbePack>();
  return &def;
}
template <Kind K>
PyMethodDef *post_init_def() {
  static PyMethodDef def = rt::method_def<post_init_of<K>, kRecordPost>();
  return &def;
}

// METH_O passes exactly one argument, which for these getters is the record. It arrives as the
// second parameter, so the first is left unnamed.
#define O_FN(f) VELMORA_FN(f), METH_O
template <Kind K>
PyMethodDef play_overhead_def = {"overhead", O_FN(play_overhead<K>), nullptr};
PyMethodDef no_overhead_def = {"overhead", O_FN(no_overhead), nullptr};
PyMethodDef probe_overhead_def = {"overhead", O_FN(probe_overhead), nullptr};
#undef O_FN

PyMethodDef drive_words_def = rt::function_def<drive_words, kDriveWords>();
PyMethodDef probe_words_def = rt::function_def<probe_words, kProbeWords>();
// Wraps the same function as probe_words_def, in a record of its own: this one is installed on
// QInsCapture, the other on _ProbeCommand.
PyMethodDef capture_words_def = rt::function_def<probe_words, kProbeWords>();
PyMethodDef frequency_def = rt::function_def<frequency_word, kFrequency>();
PyMethodDef phase_def = rt::function_def<phase_word, kPhase>();

const char *const kOverheadDoc = "The time in seconds the record takes before the next one starts.";

void method(py::handle cls, PyMethodDef *def) { rt::add_method(cls, def); }
void static_method(py::handle cls, PyMethodDef *def) { rt::add_static_method(cls, def, py::str(kModuleName)); }
// All overhead properties share one doc text, since just the getter differs between the classes.
void property(py::handle cls, PyMethodDef *def) { rt::add_property(cls, def, kOverheadDoc, py::str(kModuleName)); }

// A drive record class of kind K.
template <Kind K>
void drive(py::module_ &m, py::object kvx, const char *name, std::initializer_list<FieldSpec> fields, bool has_post) {
  // The steps must keep this order: make the class, add its methods, turn it into a data class,
  // then register the finished class.
  py::object cls = make_dataclass(name, kvx, fields);
  method(cls, drive_pack_def<K>());
  if (has_post) method(cls, post_init_def<K>());
  // Decided at compile time, so play_overhead is built for the two play kinds alone. The other
  // drive records inherit the 0.0 of KVXCommand.
  if constexpr (K == K_PLAYZERO || K == K_PLAYWAVE) property(cls, &play_overhead_def<K>);
  register_kind(m, K, name, finish_dataclass(cls));
}

// A probe record class of kind K.
template <Kind K>
void probe(py::module_ &m, py::object root, const char *name, std::initializer_list<FieldSpec> fields,
           bool has_post) {
  py::object cls = make_dataclass(name, root, fields);
  // No overhead is added for any probe kind; each inherits the fixed step of _ProbeCommand.
  method(cls, probe_pack_def<K>());
  if (has_post) method(cls, post_init_def<K>());
  register_kind(m, K, name, finish_dataclass(cls));
}

}  // namespace

void create_records(py::module_ &m) {
  // These objects own the default texts that the field specs borrow. They are released when the
  // function ends, also when making a class throws.
  py::object empty = steal(PyUnicode_FromString(""));
  py::object eq = steal(PyUnicode_FromString("="));
  const char *TXT = "str", *FLT = "float", *INT = "int";

  // ---- KVXCommand ----
  py::object kvx = make_dataclass("KVXCommand", py::object(), {{"tag", TXT, nullptr}});
  method(kvx, &check_attr_def);
  method(kvx, &bytes_def);
  method(kvx, &kvx_pack_def);
  property(kvx, &no_overhead_def);
  static_method(kvx, &drive_words_def);
  static_method(kvx, &frequency_def);
  static_method(kvx, &phase_def);
  // The finished class is the one passed on as the base, so that tag becomes the first constructor
  // argument of every record below.
  kvx = finish_dataclass(kvx);
  register_kind(m, K_KVX, "KVXCommand", kvx);

  // ---- the twelve drive records ----
  drive<K_WAIT>(m, kvx, "QInsWait", {}, false);
  drive<K_WAITTRIG>(m, kvx, "QInsWaitTrig", {}, false);
  drive<K_END>(m, kvx, "QInsEnd", {}, false);
  drive<K_FRAME>(m, kvx, "QInsFrame", {{"freq", FLT, nullptr}}, true);
  drive<K_INCPHASE>(m, kvx, "QInsIncPhase", {{"phase", FLT, nullptr}, {"frame", TXT, nullptr}}, true);
  drive<K_RESETF>(m, kvx, "QInsResetF", {{"type", TXT, nullptr}, {"frame", TXT, empty.ptr()}}, true);
  // The default "=" makes a move without an explicit type use head 0x38; "+" has to be given by
  // name or position.
  drive<K_MOV>(m, kvx, "QInsMov", {{"reg", INT, nullptr}, {"value", INT, nullptr}, {"type", TXT, eq.ptr()}}, true);
  drive<K_PLAYZERO>(m, kvx, "QInsPlayZero", {{"width", "float | QNumber", nullptr}}, false);
  drive<K_PLAYWAVE>(m, kvx, "QInsPlayWave",
                    {{"frame", TXT, nullptr},
                     {"envelop", TXT, nullptr},
                     {"amp", FLT, nullptr},
                     {"attach_freq", FLT, nullptr},
                     {"attach_phase", FLT, nullptr}},
                    true);
  drive<K_JUMP>(m, kvx, "QInsJump", {{"target", TXT, nullptr}}, true);
  drive<K_JUMPREG>(m, kvx, "QInsJumpWithReg",
                   {{"reg", INT, nullptr}, {"value", INT, nullptr}, {"target", TXT, nullptr}}, true);
  drive<K_JUMPJUDGE>(m, kvx, "QInsJumpWithJudge",
                     {{"value", INT, nullptr}, {"mask", INT, nullptr}, {"target", TXT, nullptr}}, true);

  // ---- capture window ----
  {
    py::object cls = make_dataclass("QInsCapture", kvx, {{"width", FLT, nullptr}, {"probe_delay", FLT, st().zero}});
    // With __len__ and no __bool__, a window of zero length is false in a condition, so test for
    // None when presence is meant.
    method(cls, &capture_len_def);
    method(cls, &capture_post_def);
    // Takes the place of the inherited __bytes__, so overriding _pack_cmd in a subclass of this
    // class does not change its bytes.
    method(cls, &capture_bytes_def);
    // Without this, the class would inherit the drive packer, which builds words from a different
    // slot layout.
    static_method(cls, &capture_words_def);
    register_kind(m, K_CAPTURE, "QInsCapture", finish_dataclass(cls));
  }

  // ---- envelope definition ----
  {
    py::object cls = make_dataclass("QInsEnvelop", kvx, {{"envelop", "np.ndarray | wf.Waveform", nullptr}});
    method(cls, &envelope_post_def);
    // Here too the inherited route through _pack_cmd is bypassed: the bytes are the envelope's
    // data and not a command word.
    method(cls, &envelope_bytes_def);
    register_kind(m, K_ENVELOP, "QInsEnvelop", finish_dataclass(cls));
  }

  // ---- probe records ----
  py::object root = make_dataclass("_ProbeCommand", py::object(), {{"tag", TXT, nullptr}});
  // The probe root is not derived from KVXCommand, so it needs its own copies of the shared
  // methods, and an isinstance test for KVXCommand is false for probe records. QInsCapture, by
  // contrast, passes that test although it packs probe words.
  method(root, &check_attr_def);
  method(root, &bytes_def);
  method(root, &probe_root_pack_def);
  property(root, &probe_overhead_def);
  static_method(root, &probe_words_def);
  root = finish_dataclass(root);
  register_kind(m, K_PROBE, "_ProbeCommand", root);
  probe<K_PTRIGDELAY>(m, root, "_QInsPTrigDelay", {{"delay", "float | QNumber", nullptr}}, true);
  probe<K_PWAITTRIG>(m, root, "_QInsPWaitTrig", {}, false);
  probe<K_PJUMP>(m, root, "_QInsPJump", {{"target", TXT, nullptr}}, true);
}

}  // namespace velmora::bind::cmdforge
