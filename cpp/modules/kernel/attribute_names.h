// The attribute and method names the kernel front end reads, writes and
// calls through an object (so a subclass's override takes part): interned
// once for the process.
#pragma once

#include <Python.h>

namespace velmora::bind::kernel {

// Each member is spelled exactly like the Python name it stands for, because the table is filled
// by turning the member's identifier into text. Renaming a member therefore changes which
// attribute is looked up, and a new name needs both a member here and a line in make_names(). The
// strings belong to the table: code that reads them must not release them.
struct Names {
  // Case and underscores matter: Simulator, _Simulator, simulator and _simulator are four separate
  // names.
  PyObject *Simulator;
  PyObject *_Simulator;
  PyObject *__class__;
  PyObject *__init__;
  PyObject *__name__;
  PyObject *__wrapped__;
  PyObject *_fields;
  PyObject *_get_annotation_type;
  PyObject *_get_line_source;
  PyObject *_raise_error;
  PyObject *_remove_tabs;
  PyObject *_set_variable_symbol;
  PyObject *_simulator;
  PyObject *_simulator_instance;
  PyObject *all_func;
  PyObject *analyze;
  PyObject *annotation;
  // Singular and plural forms such as arg and args, op and ops, or target and targets are
  // different attributes; mixing them up still compiles and shows only when the lookup runs.
  PyObject *arg;
  PyObject *args;
  PyObject *attr;
  PyObject *body;
  PyObject *clear;
  PyObject *col_offset;
  PyObject *comparators;
  PyObject *compile_params;
  PyObject *create_scope;
  PyObject *ctx;
  PyObject *defaults;
  PyObject *end_col_offset;
  PyObject *end_lineno;
  PyObject *envelope_symbol;
  PyObject *feedback_rd_chnl;
  PyObject *finalbody;
  PyObject *findsource;
  PyObject *for_call;
  PyObject *frame_idx;
  PyObject *frame_symbol;
  PyObject *from_kernel;
  PyObject *func;
  PyObject *func_args;
  PyObject *func_kwargs;
  PyObject *get_func;
  PyObject *getblock;
  PyObject *getsource;
  PyObject *handlers;
  PyObject *has_func;
  PyObject *id;
  PyObject *if_call;
  PyObject *instr_target_map;
  PyObject *instruction_list;
  PyObject *iter;
  PyObject *kernel;
  PyObject *keywords;
  PyObject *kw_defaults;
  PyObject *kwonlyargs;
  PyObject *left;
  PyObject *line;
  PyObject *lineno;
  PyObject *name;
  PyObject *node_line;
  PyObject *on_for;
  PyObject *on_if;
  PyObject *op;
  PyObject *ops;
  PyObject *orelse;
  PyObject *parent;
  PyObject *parse;
  PyObject *pass_params;
  PyObject *posonlyargs;
  PyObject *pre_call;
  PyObject *register_idx;
  PyObject *register_symbol;
  PyObject *reset;
  PyObject *set_idx;
  PyObject *simple;
  PyObject *simulator;
  PyObject *tag;
  PyObject *target;
  PyObject *targets;
  PyObject *test;
  PyObject *top_node;
  PyObject *top_src;
  PyObject *value;
  PyObject *var_symbol;
  PyObject *visit;
};
// Made on first use (the interpreter runs), kept for the process.
const Names &names();

}  // namespace velmora::bind::kernel
