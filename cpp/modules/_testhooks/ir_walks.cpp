// Test hooks: C++ walks over IR lists as the passes do them (the timing
// rule's ordering and real-wait-time stages run by the rules engine over
// the IR objects, category counts, every text).
#include "runtime/ir/cycles.h"
#include "runtime/ir/ir.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/ir/ir_text.h"
#include "runtime/py/pymethod.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "core/rules/rules.h"

namespace velmora::bind::testhooks {

using namespace velmora::rt;
namespace py = pybind11;

namespace {

// The rules' Host for the scan: the objects of the walked lists, read and
// written through the runtime (the timing members by dispatch, so an
// override is seen). Only what the timing stages use is supported. A list
// that Python code changes while the engine walks its snapshot ends the walk
// with a RuntimeError.
class ScanHost final : public rules::Host {
 public:
  // The items of `list` (which must be a list) as handles, watched from now on.
  void read(py::handle list, rules::List &out, const char *what) {
    if (!PyList_Check(list.ptr())) {
      PyErr_Format(PyExc_TypeError, "%s must be a list, not %.200s", what, Py_TYPE(list.ptr())->tp_name);
      throw py::error_already_set();
    }
    watched_.emplace_back(py::reinterpret_borrow<py::object>(list), PyList_GET_SIZE(list.ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) out.push_back(hold(PyList_GET_ITEM(list.ptr(), i)));
  }

  std::uint32_t bits(rules::Ref r) override {
    // the categories, and the kinds the timing stages single out: a hardware loop and a delay
    const TypeInfo &ti = type_info(Py_TYPE(obj(r)));
    return ti.cats | (ti.kind == Kind::IRNativeLoop ? std::uint32_t{rules::kLoop} : 0u) |
           (ti.kind == Kind::IRDelay ? std::uint32_t{rules::kDelay} : 0u);
  }
  rules::Cycles count(rules::Ref r, rules::Count c) override {
    static PyObject *const real = key("real_wait_time"), *const head = key("irhead");
    py::object v = c == rules::Count::wait_time  ? wait_time_of(obj(r))
                   : c == rules::Count::overhead ? overhead_of(obj(r))
                                                 : rt::field(obj(r), c == rules::Count::irhead ? head : real);
    const rules::Cycles n = cycles_of(v.ptr());  // may run __index__
    // Only Python code can change a list: none runs for a plain int read
    // from an object of the package's own classes.
    if (!(PyLong_CheckExact(v.ptr()) && rt::exact(obj(r)))) unchanged();
    return n;
  }
  void set_count(rules::Ref r, rules::Count c, rules::Cycles v) override {
    if (c != rules::Count::real_wait_time) unsupported();
    static PyObject *const name = key("real_wait_time");
    PyObject *o = obj(r);
    if (rt::exact(o)) {
      // The value replaced is dropped when the walk ends, so that no Python
      // code (a __del__) runs here.
      if (py::object old = rt::find_field(o, name)) replaced_.push_back(std::move(old));
      set_field(o, name, py_cycles(v).ptr());
      return;
    }
    set_field(o, name, py_cycles(v).ptr());
    unchanged();
  }
  void sub(rules::Ref owner, rules::List &out) override {
    static PyObject *const name = key("ir_sub");
    py::object l = rt::field(obj(owner), name);
    if (!rt::exact(obj(owner))) unchanged();
    subs_.emplace_back(owner, l);
    read(l, out, "ir_sub");
  }
  void fill_sub(rules::Ref owner, const rules::List &items) override {
    // the list the engine read for this owner, in place (its length is unchanged)
    for (auto it = subs_.rbegin(); it != subs_.rend(); ++it) {
      if (it->first != owner) continue;
      // An item that Python code put in the list meanwhile may run code when
      // it is dropped: the length is checked before every write.
      PyObject *l = it->second.ptr();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (PyList_GET_SIZE(l) != static_cast<Py_ssize_t>(items.size())) changed();
        PyObject *o = obj(items[i]);
        Py_INCREF(o);
        if (PyList_SetItem(l, static_cast<Py_ssize_t>(i), o) < 0) throw py::error_already_set();  // steals o
      }
      return;
    }
    unsupported();
  }

  rules::Ref get(rules::Ref, rules::Field) override { unsupported(); }
  bool is_none(rules::Ref) override { unsupported(); }
  bool wait_is_zero(rules::Ref) override { unsupported(); }
  std::int64_t length(rules::Ref) override { unsupported(); }
  std::uintptr_t identity(rules::Ref r) override { return reinterpret_cast<std::uintptr_t>(obj(r)); }
  rules::Cycles half_pre_step() override { unsupported(); }
  bool equal(rules::Ref, rules::Ref) override { unsupported(); }
  [[noreturn]] void refuse_count(rules::Ref, const char *, rules::Cycles) override { unsupported(); }
  bool stagger_wait_time(rules::Ref, rules::Cycles) override { unsupported(); }
  void unstagger(rules::Ref) override { unsupported(); }
  void set_delay_cycles(rules::Ref, std::int64_t) override { unsupported(); }
  void set_wait_time_value(rules::Ref, rules::Ref) override { unsupported(); }
  void set(rules::Ref, rules::Field, rules::Ref) override { unsupported(); }
  void set_envelope_slice(rules::Ref, std::int64_t, std::int64_t) override { unsupported(); }
  void mark_trigger_start(rules::Ref) override { unsupported(); }
  void new_sub(rules::Ref, const rules::List &) override { unsupported(); }
  rules::Ref copy_owner(rules::Ref) override { unsupported(); }
  rules::Ref make(rules::Make, rules::Ref, std::int64_t, rules::Ref) override { unsupported(); }
  void make_nops(std::int64_t, rules::Ref, rules::List &) override { unsupported(); }
  bool overridden(rules::Handler) override { return false; }
  void call_handler(rules::Handler, rules::Ref, rules::List &) override { unsupported(); }
  void order_sub(rules::Ref, const rules::SubArgs &) override { unsupported(); }
  void set_enable() override { unsupported(); }
  bool enabled() override { unsupported(); }

 private:
  rules::Ref hold(PyObject *o) {
    if (objs_.size() >= static_cast<std::size_t>(rules::kNone)) throw std::overflow_error("too many objects");
    objs_.push_back(py::reinterpret_borrow<py::object>(o));
    return static_cast<rules::Ref>(objs_.size() - 1);
  }
  PyObject *obj(rules::Ref r) const { return objs_.at(r).ptr(); }
  void unchanged() const {
    for (const auto &[list, size] : watched_)
      if (PyList_GET_SIZE(list.ptr()) != size) changed();
  }
  [[noreturn]] static void changed() { raise(PyExc_RuntimeError, "the IR list changed during the walk"); }
  [[noreturn]] static void unsupported() { throw std::logic_error("the scan does not use this part of the rules' host"); }

  std::vector<py::object> objs_;
  std::vector<py::object> replaced_;  // values set_count replaced, dropped with the host
  std::vector<std::pair<py::object, Py_ssize_t>> watched_;   // every list read, with its length
  std::vector<std::pair<rules::Ref, py::object>> subs_;     // owner -> the ir_sub list read
};

// The timing rule's ordering and real-wait-time stages over a grouped list,
// run by the rules engine itself: overlap runs of every group sorted,
// real_wait_time set along the top level, inside every group, and on every
// group owner from the first instruction of its group. Returns the list.
// (The expansion into filler is not part of it.)
py::list scan(py::list items) {
  ScanHost host;
  rules::List top;
  host.read(items, top, "ir_list");
  rules::order_overlap(host, top);
  rules::real_wait_times(host, top);
  return items;
}

// Members of each category in a list, by the category bits alone: counts of
// PreIR, UnfixIR, FixIR, LoadDDRIR, OverlapIR, HalfPreIR, FakeIR,
// SimulationIR, ReconstitutionIR, JumpImmIR, and of non-IR items.
py::list category_counts(py::list items) {
  long long counts[11] = {};
  Py_ssize_t n = PyList_GET_SIZE(items.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::uint32_t c = categories(PyList_GET_ITEM(items.ptr(), i));
    if (!(c & kIR)) ++counts[10];
    for (int b = 0; b < 10; ++b) counts[b] += (c >> b) & 1u;
  }
  py::list out;
  for (long long v : counts) out.append(pyint(v));
  return out;
}

// The text of every object, as a translator makes a program: a list of str.
// str(o) it is: the text contract when the class keeps the module's __str__,
// the class's own __str__ otherwise; anything but a str is refused as str()
// refuses it.
py::list texts(py::list items) {
  PyObject *l = items.ptr();
  py::list out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {
    py::object o = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l, i));
    py::object text = keeps_module_str(Py_TYPE(o.ptr())) ? text_of(o.ptr()) : steal(PyObject_Str(o.ptr()));
    if (!PyUnicode_Check(text.ptr())) {
      PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text.ptr())->tp_name);
      throw py::error_already_set();
    }
    if (PyList_Append(out.ptr(), text.ptr()) < 0) throw py::error_already_set();
  }
  return out;
}

// A walk over the list argument of `name`; TypeError for anything but a list.
template <py::list (*Walk)(py::list), const char *Name>
py::object over_list(py::handle ir_list) {
  rt::require_list_arg(ir_list, Name, "ir_list");
  return Walk(py::reinterpret_borrow<py::list>(ir_list));
}
constexpr char kScanName[] = "scan", kCountsName[] = "category_counts", kTextsName[] = "texts";

const rt::Signature kScan{kScanName, "ir_list",
                          "the timing rule's overlap ordering and real_wait_time stages over a grouped IR list, in "
                          "place"};
const rt::Signature kCounts{kCountsName, "ir_list", "category membership counts by the C++ bits"};
const rt::Signature kTexts{kTextsName, "ir_list", "the text of every IR object, made in C++"};

PyMethodDef kWalkDefs[] = {rt::function_def<over_list<scan, kScanName>, kScan>(),
                       rt::function_def<over_list<category_counts, kCountsName>, kCounts>(),
                       rt::function_def<over_list<texts, kTextsName>, kTexts>(),
                       {nullptr, nullptr, 0, nullptr}};

}  // namespace

void bind_ir_walks(py::module_ &m) {
  for (PyMethodDef *d = kWalkDefs; d->ml_name; ++d) rt::add_function(m, d);
}

}  // namespace velmora::bind::testhooks
