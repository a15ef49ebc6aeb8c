// The attribute and method names the kernel front end reads, writes and
// calls through an object (so a subclass's override takes part): interned
// once for the process.
#pragma once

#include <Python.h>

namespace velmora::bind::kernel {

struct Names {
  PyObject *Simulator;
  PyObject *_Simulator;
  PyObject *__init__;
  PyObject *__name__;
  PyObject *__wrapped__;
  PyObject *_get_annotation_type;
  PyObject *_get_line_source;
  PyObject *_raise_error;
  PyObject *_remove_tabs;
  PyObject *_set_variable_symbol;
  PyObject *_simulator;
  PyObject *_simulator_instance;
  PyObject *analyze;
  PyObject *arg;
  PyObject *args;
  PyObject *body;
  PyObject *clear;
  PyObject *col_offset;
  PyObject *compile_params;
  PyObject *defaults;
  PyObject *end_col_offset;
  PyObject *end_lineno;
  PyObject *envelope_symbol;
  PyObject *findsource;
  PyObject *frame_idx;
  PyObject *frame_symbol;
  PyObject *from_kernel;
  PyObject *func_args;
  PyObject *func_kwargs;
  PyObject *getblock;
  PyObject *getsource;
  PyObject *instr_target_map;
  PyObject *instruction_list;
  PyObject *kw_defaults;
  PyObject *kwonlyargs;
  PyObject *line;
  PyObject *lineno;
  PyObject *name;
  PyObject *node_line;
  PyObject *parent;
  PyObject *parse;
  PyObject *pass_params;
  PyObject *posonlyargs;
  PyObject *register_idx;
  PyObject *register_symbol;
  PyObject *reset;
  PyObject *simulator;
  PyObject *top_node;
  PyObject *top_src;
  PyObject *var_symbol;
  PyObject *visit;
};
// Made on first use (the interpreter runs), kept for the process.
const Names &names();

}  // namespace velmora::bind::kernel
