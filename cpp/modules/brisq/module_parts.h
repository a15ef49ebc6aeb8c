// The parts of the brisq module (the instruction-queue builder) and the
// operations they share: each part's class building, the plain queue's
// operations that blocks call directly, and compile's routes.
#pragma once

#include "class_building.h"
#include "records.h"

namespace velmora::bind::brisq {

// ---- parts of the module, in load order ----
void create_handles(py::module_ &m);
void create_queue(py::module_ &m);
void create_channel(py::module_ &m);
void create_blocks(py::module_ &m);

// Shared operations that blocks call directly (the plain queue's versions).
py::object queue_init(PyObject *self, PyObject *freqs, PyObject *envelopes);
py::object channel_init(PyObject *self, PyObject *freqs, PyObject *envelopes);
// The constructor (freqs=None, envelopes=None) of a channel; of a block, which
// also starts with no channel.
void channel_init_args(PyObject *self, const rt::Signature &sig, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kw);
void block_init_args(PyObject *self, const rt::Signature &sig, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kw);
py::object plain_compile(PyObject *self);  // the plain queue's _compile
// Definition records of a table of handles (f_set, e_set), in key order.
void append_definitions(PyObject *out, PyObject *self, PyObject *table_name);
// The list without its placeholders, every jump moved on to the command
// that follows the placeholder it names (through the objects).
py::object resolve_placeholders(PyObject *work_list);
// compile() through the plain-data route: false (having run no user code
// and changed nothing) when the program holds anything it does not take.
bool compile_planned(PyObject *self, PyObject *work, py::object &result);
void queue_clear(PyObject *self);
// The top-level channel of a queue: a block's channel, else the queue itself.
py::object top_channel(PyObject *self);
// A loop count below 1 is refused (a count of 0 would run the body about 2^32 times).
void check_loop_count(PyObject *times);

// Methods of InstructionQ that live in their own files.
PyObject *q_compile_flat(PyObject *self, PyObject *);
PyObject *q_compile(PyObject *self, PyObject *);
PyObject *q_lookup(PyObject *self, PyObject *);
PyObject *q_evlp_gaussian(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw);
PyObject *q_evlp_cospulse(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw);
PyObject *q_evlp_square(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw);
// their parameters (the queue's method table shows them)
extern const rt::Signature kQEvlpGaussian, kQEvlpCospulse, kQEvlpSquare;


}  // namespace velmora::bind::brisq
