// GenTagMixin, IRBase and the ten structural categories.
#include "ir_module.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/pymethod.h"

namespace velmora::ir {


namespace {
// `__class__` of IR objects. The interpreter lets an object change its class
// to any class of the same memory layout, and every bound IR class has the
// same layout; but the C++ object inside was made for one bound class, and
// the class decides how it is reached. So a change of class is allowed only
// between classes that derive from the same bound class (a user's subclass
// and its base, two subclasses of one class); the rest is done by object's
// own `__class__`.
PyObject *g_class(PyObject *self, void *) { return Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(self))); }
int s_class(PyObject *self, PyObject *value, void *) {
  static PyObject *object_class = rt::class_finds(&PyBaseObject_Type, key("__class__"));  // borrowed; object lives on
  if (value && PyType_Check(value)) {
    try {
      const TypeInfo &from = type_info(Py_TYPE(self));
      const TypeInfo &to = type_info(reinterpret_cast<PyTypeObject *>(value));
      if (from.reg != to.reg || from.combined != to.combined || from.chain != to.chain) {
        PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object layout differs from '%s'",
                     reinterpret_cast<PyTypeObject *>(value)->tp_name, Py_TYPE(self)->tp_name);
        return -1;
      }
    } catch (...) {
      detail::restore_current_exception();
      return -1;
    }
  }
  if (!object_class || !Py_TYPE(object_class)->tp_descr_set) {
    PyErr_SetString(PyExc_TypeError, "__class__ cannot be changed");
    return -1;
  }
  return Py_TYPE(object_class)->tp_descr_set(object_class, self, value);
}
PyGetSetDef gs_class = {"__class__", g_class, s_class, "the object's class", nullptr};

const Signature kFetchIr{"fetch_ir", "$self, ir", "Append ir to the group ir_sub."};
PyObject *fetch_ir(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&]() -> PyObject * {
    const BoundArgs a = kFetchIr.bind(args, nargs, kwnames);
    static PyObject *const k = key("ir_sub");
    py::object sub = steal(PyObject_GetAttr(self, k));
    if (PyList_CheckExact(sub.ptr())) {
      if (PyList_Append(sub.ptr(), a.get(0)) < 0) throw py::error_already_set();
    } else {
      static PyObject *const append = key("append");
      steal(PyObject_CallMethodOneArg(sub.ptr(), append, a.get(0)));
    }
    Py_RETURN_NONE;
  });
}
PyMethodDef md_fetch_ir = kFetchIr.def(VELMORA_FN(fetch_ir), METH_FASTCALL | METH_KEYWORDS);

// GenTagMixin's constructor: the arguments bound by the binder, as a class
// statement's `def __init__(self)` binds them; then the binding library's own
// constructor makes the (empty) C++ object.
py::object &binding_init() {
  static auto *init = new py::object();  // held for the process, as the class is
  return *init;
}
const Signature kMixinInit{"__init__", "$self", "Initialize self."};
void mixin_init(py::handle self) { binding_init()(self); }
PyMethodDef md_mixin_init = method_def<mixin_init, kMixinInit>();

const Signature kMappingTarget{"mapping_target", "$self", "Refresh cmd_idx from the kernel's instr_target_map."};
void mapping_target(py::handle self) {
  IRBase *p = cpp(self.ptr());
  if (!p || !(categories(self.ptr()) & kJumpImm))
    throw py::type_error("mapping_target needs an initialised JumpImmIR object");
  JumpImmIR::mapping_target_of(*p);
}
PyMethodDef md_mapping_target = method_def<mapping_target, kMappingTarget>();
}  // namespace

void bind_categories(py::module_ &m) {
  py::class_<GenTagMixin> mixin(m, "GenTagMixin", "Mixin that draws a fresh ten-digit hexadecimal tag (generate_tag).");
  mixin.def(py::init<>());
  binding_init() = mixin.attr("__init__");
  add_init(mixin, &md_mixin_init);
  add_generate_tag(mixin.ptr());

  auto base = bind_ir<IRBase, GenTagMixin>(m);
  // The interpreter's abstract-class root follows the mixin among the bases.
  py::object abc = py::module_::import("abc");
  base.attr("__bases__") = py::make_tuple(mixin, abc.attr("ABC"));
  // Reported as abstract to the abc tools; creating it is refused by its __init__.
  base.attr("__abstractmethods__") =
      py::reinterpret_steal<py::object>(
          PyFrozenSet_New(py::make_tuple("_check_attr", "_pack_cmd", "overhead", "wait_time").ptr()));
  register_irbase(base.ptr());
  {
    PyObject *d = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(base.ptr()), &gs_class);
    // Straight into the class dict: setting the attribute on the class would
    // change the class of the class.
    auto *t = reinterpret_cast<PyTypeObject *>(base.ptr());
    if (!d || PyDict_SetItemString(t->tp_dict, "__class__", d) < 0) {
      Py_XDECREF(d);
      throw py::error_already_set();
    }
    Py_DECREF(d);
    PyType_Modified(t);
  }

  int i = 0;
  register_category(i++, bind_ir<PreIR, IRBase>(m, kCategory).ptr());
  register_category(i++, bind_ir<UnfixIR, IRBase>(m, kCategory).ptr());
  add_method(m.attr("UnfixIR"), &md_fetch_ir);
  register_category(i++, bind_ir<FixIR, IRBase>(m, kCategory).ptr());
  register_category(i++, bind_ir<LoadDDRIR, IRBase>(m, kCategory).ptr());
  register_category(i++, bind_ir<OverlapIR, IRBase>(m, kCategory).ptr());
  auto half = bind_ir<HalfPreIR, IRBase>(m, kCategory | kSettableWaitTime);
  half.attr("WAIT_TIME") = 3;
  register_category(i++, half.ptr());
  register_category(i++, bind_ir<FakeIR, IRBase>(m, kCategory).ptr());

  // SimIRType exists before SimulationIR is created.
  py::object intflag = py::module_::import("enum").attr("IntFlag");
  py::list members;
  const std::pair<const char *, int> flags[] = {{"NORMAL", kNormal}, {"WAIT", kWait},   {"BRANCH", kBranch},
                                                {"LOOP", kLoop},     {"JUMP", kJump},   {"IGNORE", kIgnore}};
  for (auto &f : flags) members.append(py::make_tuple(f.first, f.second));
  py::dict where;  // the functional API's keyword-only module and qualname
  where["module"] = m.attr("__name__");
  where["qualname"] = "SimulationIR.SimIRType";
  py::object simtype = intflag(*py::make_tuple("SimIRType", members), **where);
  simtype.attr("__doc__") = "How the timing simulator treats an instruction (flags that combine).";
  Shared &sh = shared();
  sh.sim_ir_type = simtype.inc_ref().ptr();
  for (auto &f : flags) sh.sim_flags[f.second] = py::object(simtype.attr(f.first)).release().ptr();

  auto sim = bind_ir<SimulationIR, IRBase>(m, kCategory | kDuration | kSimData);
  sim.attr("SimIRType") = simtype;
  register_category(i++, sim.ptr());
  register_category(i++, bind_ir<ReconstitutionIR, IRBase>(m, kCategory).ptr());
  register_category(i++, bind_ir<JumpImmIR, IRBase>(m, kCategory).ptr());
  add_method(m.attr("JumpImmIR"), &md_mapping_target);
}

}  // namespace velmora::ir
