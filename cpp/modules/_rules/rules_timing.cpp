// The timing rule's named methods (each called through the object, so a
// subclass's override takes part; its order_ins is order_ins.cpp's) and the
// module functions of the overlap order and the real wait times.
#include "call.h"
#include "core/rules/rules.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::rules {

namespace {
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

const rt::Signature kOrderOverlapSig{
    "order_overlap", "$self, ir_list_ordered",
    "Sort every run of overlapping instructions in each group by decreasing wait_time; return the list."};
const rt::Signature kInsertIrSig{"insert_ir", "$self, ir_list_ordered",
                                 "Return a new list with every instruction followed by its filler."};
const rt::Signature kAppendPreSig{"append_preir", "$self, ir",
                                  "A pre-issued instruction followed by its no-operations."};
const rt::Signature kAppendUnfixSig{"append_unfixir", "$self, ir",
                                    "A copy of the group owner with its group expanded, followed by its filler."};
const rt::Signature kAppendOverlapSig{"append_overlapir", "$self, ir",
                                      "An overlapping instruction followed by its no-operations."};
const rt::Signature kAppendFixSig{"append_fixir", "$self, ir",
                                  "A fixed-time instruction followed by its delay or no-operation filler."};
const rt::Signature kAppendReconstitutionSig{"append_reconstitutionir", "$self, ir",
                                             "An empty list: the instruction leaves the program."};
const rt::Signature kAcqOlpIndexSig{"acq_olp_index", "ir_list",
                                    "The positions of every run of two or more overlapping instructions."};
const rt::Signature kOrderProcessSig{"order_process", "ir_list", "Set the real wait times along the list; return it."};
const rt::Signature kRealWaitSig{
    "calculate_real_wait_time", "index, ir_list",
    "Set the real wait time of the item before index from the item at index; return the list."};
const rt::Signature kOrderUnfxirSig{"order_unfxir", "index, ir_list",
                                    "A copy of the sub-list of the group owner at index, with its real wait times set."};
using rt::require_list;

PyObject *order_overlap(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *l = read_one(kOrderOverlapSig, args, nargs, kwnames);
    require_list(l, "ir_list_ordered");
    RulesHost h(self);
    List items;
    h.read_list(l, items, "ir_list_ordered");
    // The list l is not rewritten here: the engine sorts through the host's handles, so a new
    // order shows only where the engine writes it, in the groups' own sub-lists.
    engine::order_overlap(h, items);
    return Py_NewRef(l);
  });
}

PyObject *insert_ir(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *l = read_one(kInsertIrSig, args, nargs, kwnames);
    RulesHost h(self);
    // Has to be set before the engine runs: the mask starts at 0, meaning no handler is
    // overridden, and a subclass's method would be passed over. With a mask of 8, handler 3 gives
    // (8 >> 3) & 1 = 1 and goes through the object, while handler 2 gives 0 and stays in the
    // engine.
    h.overridden_handlers = overridden_handlers(self);
    List items, out;
    read_items(h, l, items);
    rt::CollectorPause pause;  // the filler forms no cycle: no collection while it is made
    engine::insert_ir(h, items, out);
    return h.to_list(out).release().ptr();
  });
}

// One wrapper serves the four handlers that have engine code. The signature is a template argument
// too, because a plain C function has no state to carry it in.
template <void (*Handler)(engine::Host &, Ref, List &), const rt::Signature &S>
PyObject *handler(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *ir = read_one(S, args, nargs, kwnames);
    RulesHost h(self);
    h.overridden_handlers = overridden_handlers(self);
    List out;
    rt::CollectorPause pause;  // the filler forms no cycle: no collection while it is made
    Handler(h, h.hold(ir), out);
    return h.to_list(out).release().ptr();
  });
}

PyObject *reconstitution(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    read_one(kAppendReconstitutionSig, args, nargs, kwnames);
    return PyList_New(0);
  });
}

// ---- module functions ----

// (index, ir_list) of a call bound by `s`.
void read_index_args(const rt::Signature &s, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     PyObject *&index, PyObject *&list) {
  // Positions 0 and 1 follow the signature's parameter order, so s must name index first and
  // ir_list second. Both results are borrowed: the caller's arguments keep them alive after bound
  // is gone.
  rt::BoundArgs bound = s.bind(args, nargs, kwnames);
  index = bound.get(0);
  list = bound.get(1);
}

// int(index) for a number (a fraction is dropped); a TypeError for anything else.
std::int64_t read_index(PyObject *index) {
  if (!PyNumber_Check(index) || PyComplex_Check(index)) {
    PyErr_Format(PyExc_TypeError, "index must be a number, not %.200s", Py_TYPE(index)->tp_name);
    throw py::error_already_set();
  }
  // The fraction is dropped toward zero: 2.9 becomes 2 and -0.5 becomes 0, and the callers' range
  // checks see that whole number.
  py::object i = steal(PyNumber_Long(index));
  int overflow = 0;
  // On overflow the value is -1 with no Python error set, so the flag has to be looked at on its
  // own. An integer too big for 64 bits is then reported as an index out of range.
  long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow) {
    PyErr_SetString(PyExc_IndexError, "index out of range");
    throw py::error_already_set();
  }
  return v;
}

PyObject *acq_olp_index(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *l = read_one(kAcqOlpIndexSig, args, nargs, kwnames);
    require_list(l, "ir_list");
    RulesHost h;
    List items;
    h.read_list(l, items, "ir_list");
    py::list out;
    // Each run is a list of positions in ir_list: if the items at 1, 2, 3 and 6 are overlapping
    // ones, the result is [[1, 2, 3]], as a single item makes no run.
    for (const auto &run : engine::overlap_runs(h, items)) {
      py::list positions;
      for (std::size_t p : run) positions.append(py::int_(p));
      out.append(positions);
    }
    return out.release().ptr();
  });
}

PyObject *order_process(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *l = read_one(kOrderProcessSig, args, nargs, kwnames);
    require_list(l, "ir_list");
    RulesHost h;
    List items;
    h.read_list(l, items, "ir_list");
    engine::order_process(h, items);
    return Py_NewRef(l);
  });
}

PyObject *calculate_real_wait_time(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *index, *l;
    read_index_args(kRealWaitSig, args, nargs, kwnames, index, l);
    // Converted before the list is read, since the conversion may run Python code that changes the
    // list; the size checked below is that of the items really used.
    std::int64_t i = read_index(index);
    require_list(l, "ir_list");
    RulesHost h;
    List items;
    h.read_list(l, items, "ir_list");
    // The pair is items i - 1 and i, so 0 is refused as well: a list of three accepts 1 and 2, and
    // a list of fewer than two items accepts nothing. Negative values fail the first test and do
    // not reach the unsigned cast.
    if (i < 1 || static_cast<std::uint64_t>(i) >= items.size()) {
      PyErr_Format(PyExc_IndexError, "index %lld out of range: it must be at least 1 and less than %zd",
                   static_cast<long long>(i), items.size());
      throw py::error_already_set();
    }
    engine::real_wait_of_pair(h, items, static_cast<std::size_t>(i));
    return Py_NewRef(l);
  });
}

PyObject *order_unfxir(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *index, *l;
    read_index_args(kOrderUnfxirSig, args, nargs, kwnames, index, l);
    std::int64_t i = read_index(index);
    require_list(l, "ir_list");
    RulesHost h;
    List items;
    h.read_list(l, items, "ir_list");
    // The item at i is used alone here, so 0 is allowed. Negative indexes are refused; they do not
    // count from the end as in Python.
    if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) {
      PyErr_Format(PyExc_IndexError, "index %lld out of range for a list of %zd", static_cast<long long>(i),
                   items.size());
      throw py::error_already_set();
    }
    Ref owner = items[static_cast<std::size_t>(i)];
    if (!(h.bits(owner) & engine::kUnfix)) {
      PyErr_Format(PyExc_TypeError, "the item at index %lld is %.200s, not a group owner (UnfixIR)",
                   static_cast<long long>(i), Py_TYPE(h.obj(owner))->tp_name);
      throw py::error_already_set();
    }
    List sub;
    h.sub(owner, sub);
    // The owner's ir_sub is not replaced, but sub refers to the same instruction objects, so the
    // wait times set here show in the group too.
    engine::order_process(h, sub);
    return h.to_list(sub).release().ptr();
  });
}

}  // namespace

// The doubled parentheses keep the comma between template arguments from splitting the macro's
// argument. The entry of nulls ends the table; without it Python would read past the array.
PyMethodDef kTimingMethods[] = {
    kOrderOverlapSig.def(VELMORA_FN(order_overlap), kFlags),
    kInsertIrSig.def(VELMORA_FN(insert_ir), kFlags),
    kAppendPreSig.def(VELMORA_FN((handler<engine::append_preir, kAppendPreSig>)), kFlags),
    kAppendUnfixSig.def(VELMORA_FN((handler<engine::append_unfixir, kAppendUnfixSig>)), kFlags),
    kAppendOverlapSig.def(VELMORA_FN((handler<engine::append_overlapir, kAppendOverlapSig>)), kFlags),
    kAppendFixSig.def(VELMORA_FN((handler<engine::append_fixir, kAppendFixSig>)), kFlags),
    kAppendReconstitutionSig.def(VELMORA_FN(reconstitution), kFlags),
    {nullptr, nullptr, 0, nullptr},
};

// These functions ignore their first argument and use a host without a rule object, so no subclass
// override takes part.
PyMethodDef kModuleFunctions[] = {
    kAcqOlpIndexSig.def(VELMORA_FN(acq_olp_index), kFlags),
    kOrderProcessSig.def(VELMORA_FN(order_process), kFlags),
    kRealWaitSig.def(VELMORA_FN(calculate_real_wait_time), kFlags),
    kOrderUnfxirSig.def(VELMORA_FN(order_unfxir), kFlags),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace velmora::bind::rules
