/*
 * Fills the table of Python attribute names once and hands out the same table from then on. The
 * first call to names() runs make_names(), which creates a Python string for each member through
 * rt::key; later calls only return the reference, so readers can pass the ready strings to
 * attribute lookups without building them again.
 */
#include "attribute_names.h"

#include "runtime/py/helpers.h"

namespace velmora::bind::kernel {

namespace {

Names make_names() {
  Names n{};
// Member and text come from the same token, so they cannot drift apart: VELMORA_NAME(lineno)
// becomes n.lineno = rt::key("lineno"). A member of Names without a line below would stay null
// from the n{} above, and the compiler would not complain.
#define VELMORA_NAME(x) n.x = rt::key(#x)
  VELMORA_NAME(Simulator);
  VELMORA_NAME(_Simulator);
  VELMORA_NAME(__class__);
  VELMORA_NAME(__init__);
  VELMORA_NAME(__name__);
  VELMORA_NAME(__wrapped__);
  VELMORA_NAME(_fields);
  VELMORA_NAME(_get_annotation_type);
  VELMORA_NAME(_get_line_source);
  VELMORA_NAME(_raise_error);
  VELMORA_NAME(_remove_tabs);
  VELMORA_NAME(_set_variable_symbol);
  VELMORA_NAME(_simulator);
  VELMORA_NAME(_simulator_instance);
  VELMORA_NAME(all_func);
  VELMORA_NAME(analyze);
  VELMORA_NAME(annotation);
  VELMORA_NAME(arg);
  VELMORA_NAME(args);
  VELMORA_NAME(attr);
  VELMORA_NAME(body);
  VELMORA_NAME(clear);
  VELMORA_NAME(col_offset);
  VELMORA_NAME(comparators);
  VELMORA_NAME(compile_params);
  VELMORA_NAME(create_scope);
  VELMORA_NAME(ctx);
  VELMORA_NAME(defaults);
  VELMORA_NAME(end_col_offset);
  VELMORA_NAME(end_lineno);
  VELMORA_NAME(envelope_symbol);
  VELMORA_NAME(feedback_rd_chnl);
  VELMORA_NAME(finalbody);
  VELMORA_NAME(findsource);
  VELMORA_NAME(for_call);
  VELMORA_NAME(frame_idx);
  VELMORA_NAME(frame_symbol);
  VELMORA_NAME(from_kernel);
  VELMORA_NAME(func);
  VELMORA_NAME(func_args);
  VELMORA_NAME(func_kwargs);
  VELMORA_NAME(get_func);
  VELMORA_NAME(getblock);
  VELMORA_NAME(getsource);
  VELMORA_NAME(handlers);
  VELMORA_NAME(has_func);
  VELMORA_NAME(id);
  VELMORA_NAME(if_call);
  VELMORA_NAME(instr_target_map);
  VELMORA_NAME(instruction_list);
  VELMORA_NAME(iter);
  VELMORA_NAME(kernel);
  VELMORA_NAME(keywords);
  VELMORA_NAME(kw_defaults);
  VELMORA_NAME(kwonlyargs);
  VELMORA_NAME(left);
  VELMORA_NAME(line);
  VELMORA_NAME(lineno);
  VELMORA_NAME(name);
  VELMORA_NAME(node_line);
  VELMORA_NAME(on_for);
  VELMORA_NAME(on_if);
  VELMORA_NAME(op);
  VELMORA_NAME(ops);
  VELMORA_NAME(orelse);
  VELMORA_NAME(parent);
  VELMORA_NAME(parse);
  VELMORA_NAME(pass_params);
  VELMORA_NAME(posonlyargs);
  VELMORA_NAME(pre_call);
  VELMORA_NAME(register_idx);
  VELMORA_NAME(register_symbol);
  VELMORA_NAME(reset);
  VELMORA_NAME(set_idx);
  VELMORA_NAME(simple);
  VELMORA_NAME(simulator);
  VELMORA_NAME(tag);
  VELMORA_NAME(target);
  VELMORA_NAME(targets);
  VELMORA_NAME(test);
  VELMORA_NAME(top_node);
  VELMORA_NAME(top_src);
  VELMORA_NAME(value);
  VELMORA_NAME(var_symbol);
  VELMORA_NAME(visit);
#undef VELMORA_NAME
  return n;
}

}  // namespace

const Names &names() {
  // Initialization of a function-local static runs once; if make_names() throws, the next call
  // tries again. The table is on the heap and not deleted, so no destructor touches Python objects
  // while the process exits.
  static const Names *n = new Names(make_names());  // kept for the process
  return *n;
}

}  // namespace velmora::bind::kernel
