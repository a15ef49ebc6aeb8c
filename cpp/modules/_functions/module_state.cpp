/*
 * Holds the single State that the function library shares and fills it while the module loads.
 * init_state has to run first, since make_function, build_registry and global all read what it
 * stores. It leaves the registry, the hook wrapper and the decorator holder null; build_registry
 * sets those later.
 */
#include "module_state.h"

#include "runtime/py/helpers.h"

namespace velmora::bind::_functions {

// The first call creates the State with null pointers, so the names are usable only after
// init_state.
State &st() {
  static State *s = new State();  // kept for the process
  return *s;
}

void init_state(py::module_ &m) {
  State &s = st();
  // The extra reference keeps the module alive, and with it the namespace pointer below, which is
  // borrowed.
  s.module = m.inc_ref().ptr();
  s.module_dict = PyModule_GetDict(m.ptr());
  Names &n = s.n;
// Field and Python name come from one token, so they cannot differ; a field added to Names needs
// its own entry here or stays null.
#define VELMORA_NAME(x) n.x = rt::key(#x)
  VELMORA_NAME(_func); VELMORA_NAME(is_runtime); VELMORA_NAME(is_symbol); VELMORA_NAME(on_pre);
  VELMORA_NAME(on_if); VELMORA_NAME(on_for); VELMORA_NAME(on_assign); VELMORA_NAME(all_func);
  VELMORA_NAME(__name__); VELMORA_NAME(__code__); VELMORA_NAME(args); VELMORA_NAME(keywords);
  VELMORA_NAME(frame_idx); VELMORA_NAME(max_frame); VELMORA_NAME(register_idx); VELMORA_NAME(register_symbol);
  VELMORA_NAME(instruction_list); VELMORA_NAME(create_scope); VELMORA_NAME(visit); VELMORA_NAME(body);
  VELMORA_NAME(orelse); VELMORA_NAME(lineno); VELMORA_NAME(line); VELMORA_NAME(kernel);
  VELMORA_NAME(_raise_error); VELMORA_NAME(DefaultError); VELMORA_NAME(envelope_type); VELMORA_NAME(wave);
  VELMORA_NAME(fifo_id); VELMORA_NAME(pre_load); VELMORA_NAME(trig_source); VELMORA_NAME(start);
  VELMORA_NAME(stop); VELMORA_NAME(sample); VELMORA_NAME(wf);
  VELMORA_NAME(co_argcount); VELMORA_NAME(co_kwonlyargcount); VELMORA_NAME(idx); VELMORA_NAME(append);
  VELMORA_NAME(extend); VELMORA_NAME(init_frame); VELMORA_NAME(complex);
  VELMORA_NAME(__module__); VELMORA_NAME(__qualname__); VELMORA_NAME(__doc__); VELMORA_NAME(__wrapped__);
  VELMORA_NAME(get_func); VELMORA_NAME(__reduce_ex__); VELMORA_NAME(gaussian); VELMORA_NAME(cosPulse);
  VELMORA_NAME(square);
#undef VELMORA_NAME
  py::module_ ast = py::module_::import("ast");
  // release() hands over the reference without dropping it, so the raw pointer stays valid after
  // the wrapper is gone.
  auto keep = [](py::object o) { return o.release().ptr(); };  // kept for the process
  s.ast_if = keep(ast.attr("If"));
  s.ast_keyword = keep(ast.attr("keyword"));
  s.ast_constant = keep(ast.attr("Constant"));
  s.number_abc = keep(py::module_::import("numbers").attr("Number"));
  py::module_ numpy = py::module_::import("numpy");
  s.numpy_zeros = keep(numpy.attr("zeros"));
  s.numpy_ndarray = keep(numpy.attr("ndarray"));
  s.numpy_bool = keep(numpy.attr("bool_"));
}

py::object global(PyObject *name) { return rt::namespace_value(st().module_dict, name); }

// Serves names given as C text, such as the class names make_ir receives.
py::object global(const char *name) { return rt::namespace_value(st().module_dict, name); }

}  // namespace velmora::bind::_functions
