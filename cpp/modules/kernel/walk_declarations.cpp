// Declarations and symbol tables: annotated declarations, the symbol
// operation per type name, re-assignments from capture, receive and
// ins_envelope, and augmented assignments.
#include <string>

#include "core/assembler/tables.h"
#include "core/kernel/judgement.h"
#include "runtime/py/register_number.h"
#include "modules/kernel/walk_support.h"

namespace velmora::bind::kernel {

namespace {

py::object text(const std::string &s) {
  return rt::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

void set_item(py::handle mapping, py::handle key, py::handle value) {
  rt::check(PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr()) == 0);
}

// The last piece of a text after its last ".".
py::object last_piece(py::handle s) {
  py::object dot = text(".");
  py::object parts = rt::steal(PyUnicode_RSplit(s.ptr(), dot.ptr(), 1));
  Py_ssize_t n = PyList_GET_SIZE(parts.ptr());
  return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(parts.ptr(), n - 1));
}

// The register entry of a capture or receive target: its number (or an
// Int's value); a target that holds no register entry is refused.
py::object register_entry(py::handle self, py::handle node, py::handle name) {
  py::object regs = rt::attr(self, names().register_symbol);
  PyObject *v = PyObject_GetItem(regs.ptr(), name.ptr());
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    report(self, node, "Variable \"" + str_of(name) + "\" is not a register");
  }
  return py::reinterpret_steal<py::object>(v);
}

// The sequencer has eight general registers, each loaded with a whole
// number: a declaration that would take a ninth, or load a value that is no
// whole number (a float, a text, a bool), is refused at its line. A number
// the kernel does not hand out as an int is left to the check of the
// program's operands, as is a whole number out of the load's field.
void check_register_declaration(py::handle self, py::handle node, py::handle sym, py::handle number,
                                py::handle value) {
  const std::string count = std::to_string(asmb::kGeneralRegisters);
  const std::string last = std::to_string(asmb::kGeneralRegisters - 1);
  if (PyLong_CheckExact(number.ptr())) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow || n < 0 || n >= asmb::kGeneralRegisters)
      report(self, node,
             "Register \"" + str_of(sym) + "\" would be register " + str_of(number) + ": the sequencer has " + count +
                 " general registers, 0 to " + last + " (%A0 to %A" + last + "), so a kernel declares at most " +
                 count + " registers with ov.Reg");
  }
  bool whole = !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr());
  if (whole && !PyLong_Check(value.ptr())) {  // an array of several numbers has __index__ too, and refuses it
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index && !PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    whole = index != nullptr;
    Py_XDECREF(index);
    PyErr_Clear();
  }
  if (!whole) {
    // the value as repr() shows it, else (a repr that raises) its type
    std::string shown;
    if (PyObject *r = PyObject_Repr(value.ptr())) {
      shown = str_of(py::reinterpret_steal<py::object>(r));
    } else {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
      PyErr_Clear();
      shown = std::string("a ") + Py_TYPE(value.ptr())->tp_name + " object";
    }
    report(self, node,
           "Register \"" + str_of(sym) + "\" is declared with " + shown +
               ": a register holds a whole number (an int); declare it with one, for example `" + str_of(sym) +
               ": ov.Reg = 0`");
  }
}

}  // namespace

py::object m_is_repeat_symbol(py::handle self, PyObject *const *args, Py_ssize_t) {
  const Names &k = names();
  for (PyObject *t : {k.var_symbol, k.envelope_symbol, k.frame_symbol, k.register_symbol})
    if (contains(rt::attr(self, t), args[0])) return py::bool_(true);
  return py::bool_(false);
}

py::object m_get_annotation_type(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object ann = rt::attr(node, names().annotation);
  if (is_a(ann, ast().Attribute)) return rt::attr(ann, names().attr);
  if (is_a(ann, ast().Constant)) {
    py::object v = rt::attr(ann, names().value);
    if (PyUnicode_Check(v.ptr())) return last_piece(v);
  } else if (is_a(ann, ast().Subscript)) {
    py::object base = rt::attr(ann, names().value);
    if (is_a(base, ast().Name)) return rt::attr(base, names().id);
  }
  report(self, node, "Unallowed variable declaration");
}

py::object m_get_value_type(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object value = rt::attr(node, names().value);
  if (!is_a(value, ast().Call)) report(self, node, "Unallowed variable declaration");
  py::object func = rt::attr(value, names().func);
  if (!is_a(func, ast().Attribute)) report(self, node, "Unallowed exp declaration");
  return rt::attr(func, names().attr);
}

py::object m_set_variable_symbol(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle type = args[0], ins = args[1], node = args[2], sym = args[3];
  std::string t;
  if (PyUnicode_Check(type.ptr())) t = utf8(type);
  if (t == "Frame" || t == "Envelope") {
    set_item(rt::attr(self, t == "Frame" ? names().frame_symbol : names().envelope_symbol), sym, ins);
    append_ir(self, ins);
  } else if (t == "ArbWave") {
    append_ir(self, ins);
    set_item(rt::attr(self, names().var_symbol), sym, ins);
  } else if (t == "Int") {
    set_item(rt::attr(self, names().register_symbol), sym, ins);
  } else if (t == "Reg") {
    // A register loads a number: an instruction (or a tuple holding one) as its value would
    // become operand text of its load, and the instruction itself would be lost.
    bool holds_ir = is_ir(ins);
    if (!holds_ir && PyTuple_Check(ins.ptr())) {
      py::tuple items = py::reinterpret_borrow<py::tuple>(ins);
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()) && !holds_ir; ++i)
        holds_ir = is_ir(PyTuple_GET_ITEM(items.ptr(), i));
    }
    if (holds_ir)
      report(self, node,
             "Register \"" + str_of(sym) +
                 "\" can not be declared from an instruction: declare it with a number, then assign the "
                 "instruction to it");
    py::object n = rt::attr(self, names().register_idx);
    check_register_declaration(self, node, sym, n, ins);
    py::object fb_key = rt::steal(PyUnicode_Concat(text("feedbackchnl_").ptr(), sym.ptr()));
    py::object mov = rt::steal(PyObject_CallFunctionObjArgs(global("IRMov").ptr(), n.ptr(), ins.ptr(), nullptr));
    // The load is the declaration's: its `line` stays 0, the declaring line is
    // noted beside it, so a refusal of its value names that statement.
    note_kernel_line(mov, rt::attr(node, names().lineno));
    py::object next = rt::steal(PyNumber_Add(n.ptr(), py::int_(1).ptr()));
    py::object regs = rt::attr(self, names().register_symbol);
    // Under its name, the number knows it is a register's (a kernel function that takes a number refuses it).
    set_item(regs, sym, rt::register_number(n, sym));
    set_item(regs, fb_key, n);
    append_ir(self, mov);
    rt::set_attr(self, names().register_idx, next);
  } else if (t == "Var" || t == "ndarray" || t == "int" || t == "float" || t == "dict" || t == "list" ||
             t == "tuple") {
    set_item(rt::attr(self, names().var_symbol), sym, ins);
  } else {
    report(self, node, "Unknown variable type " + str_of(type));
  }
  return py::none();
}

py::object m_visit_annassign(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object target = rt::attr(node, names().target);
  if (!is_a(target, ast().Name))
    report(self, node, "Unallowed variable declaration xxx " + source_text(self, target));
  py::object name = rt::attr(target, names().id);
  py::object repeated = call(self, kIsRepeatSymbol, {name});
  int r = PyObject_IsTrue(repeated.ptr());
  if (r < 0) throw py::error_already_set();
  if (r) report(self, node, "Variable \"" + str_of(name) + "\" has been defined");
  py::object type = call(self, kGetAnnotationType, {node});
  py::object value_node = rt::attr(node, names().value);
  py::object value = value_node.is_none() ? rt::attr(node, names().simple) : value_of(self, value_node);
  call(self, kSetVariableSymbol, {type, value, node, name});
  return py::none();
}

py::object m_visit_assign(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::tuple targets = rt::snapshot(rt::attr(node, names().targets));
  if (PyTuple_GET_SIZE(targets.ptr()) != 1) report(self, node, "assign must have only one target");
  py::object target = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(targets.ptr(), 0));
  bool declared = false;
  py::object name;
  if (is_a(target, ast().Name)) {
    name = rt::attr(target, names().id);
    const Names &k = names();
    for (PyObject *t : {k.var_symbol, k.envelope_symbol, k.register_symbol})
      if (!declared && contains(rt::attr(self, t), name)) declared = true;
  }
  if (!declared) report(self, node, "Defining a variable requires a variable type");
  py::object fname = call(self, kGetValueType, {node});
  std::string f = PyUnicode_Check(fname.ptr()) ? utf8(fname) : std::string();
  if (f != "capture" && f != "receive" && f != "ins_envelope") {
    // Worked out first, as every call is, then refused.
    visit(self, rt::attr(node, names().value));
    report(self, node, "Unallowed exp declaration");
  }
  py::object value = visit(self, rt::attr(node, names().value));
  if (f == "capture") {
    py::object reg = register_entry(self, node, name);
    py::dict kw;
    kw["kernel"] = self;
    py::object wait = rt::steal(PyObject_Call(global("IRWait").ptr(),
                                              py::make_tuple(::velmora::kernel::kCaptureSettleSeconds).ptr(), kw.ptr()));
    py::object jmov = rt::steal(PyObject_CallOneArg(global("IRJmov").ptr(), reg.ptr()));
    // The settling wait and the move are the statement's: their `line` stays
    // 0, the statement's line is noted beside it for their refusals.
    py::object lineno = rt::attr(node, names().lineno);
    note_kernel_line(wait, lineno);
    note_kernel_line(jmov, lineno);
    append_ir(self, value);
    append_ir(self, wait);
    append_ir(self, jmov);
  } else if (f == "receive") {
    py::object reg = register_entry(self, node, name);
    py::object channel;
    try {
      call_named(value, names().set_idx, {reg});
      channel = rt::attr(value, names().feedback_rd_chnl);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_AttributeError)) throw;
      report(self, node, "Function ov.receive did not give a feedback word load");
    }
    py::object fb_key = rt::steal(PyUnicode_Concat(text("feedbackchnl_").ptr(), name.ptr()));
    set_item(rt::attr(self, names().register_symbol), fb_key, channel);
    append_ir(self, value);
  } else {
    call(self, kSetVariableSymbol, {text("Envelope"), value, node, name});
  }
  return py::none();
}

py::object m_visit_augassign(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object target = rt::attr(node, names().target);
  py::dict binop_kw;
  binop_kw["left"] = target;
  binop_kw["op"] = rt::attr(node, names().op);
  binop_kw["right"] = rt::attr(node, names().value);
  py::object binop = rt::steal(PyObject_Call(ast().BinOp, py::tuple().ptr(), binop_kw.ptr()));
  py::list targets;
  targets.append(target);
  py::dict assign_kw;
  assign_kw["targets"] = targets;
  assign_kw["value"] = binop;
  py::object assign = rt::steal(PyObject_Call(ast().Assign, py::tuple().ptr(), assign_kw.ptr()));
  assign = rt::steal(PyObject_CallFunctionObjArgs(copy_location_fn(), assign.ptr(), node.ptr(), nullptr));
  visit(self, assign);
  return py::none();
}

}  // namespace velmora::bind::kernel
