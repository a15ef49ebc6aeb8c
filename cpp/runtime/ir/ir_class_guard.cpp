/*
 * Builds one ClassGuard per bound IR class, over the names the class defines, a fixed set of
 * fields and methods, and its record's constructor parameters. A guard is made on the first
 * request for its kind and then reused from a table indexed by kind. guard_ir_classes walks the
 * kinds so that the bound ones get theirs up front, which needs the classes registered first.
 */
#include "runtime/ir/ir_class_guard.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ir/instruction_table.h"
#include "runtime/ir/ir_mechanism.h"

namespace velmora::rt {

namespace {

// The parameter names of a record's list "(a, b=None, *args, **kwargs)":
// each top-level piece's name, before any default.
std::vector<std::string> parameter_names(const char *params) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool name_done = false;
  for (const char *c = params; *c; ++c) {
    const char ch = *c;
    if (ch == '(' || ch == '[' || ch == '{') {
      ++depth;
      continue;
    }
    if (ch == ')' || ch == ']' || ch == '}') --depth;
    // A closing bracket has already lowered depth here, so the final parenthesis ends the last
    // name as a comma does. In "(a, b=(1, 2), **kw)" the inner comma is at depth 2 and splits
    // nothing, giving a, b, kw.
    if ((ch == ',' && depth == 1) || depth == 0) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      name_done = false;
      continue;
    }
    if (depth > 1 || name_done) continue;
    if (ch == '=' || ch == ':') {
      name_done = true;
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_') {
      cur.push_back(ch);
    }
  }
  return out;
}

}  // namespace

PyTypeObject *ir_class(ir::Kind k) {
  if (k == ir::Kind::none || k >= ir::Kind::count) return nullptr;
  const Registered *r = mech::by_kind()[static_cast<std::size_t>(k)];
  return r ? r->type : nullptr;
}

namespace detail {
const ClassGuard *ir_guards[static_cast<std::size_t>(ir::Kind::count)] = {};
}  // namespace detail

const ClassGuard &detail::make_ir_class_guard(ir::Kind k) {
  PyTypeObject *t = ir_class(k);
  if (!t) throw std::logic_error("no IR class is bound for this kind");
  // Indexing is in range because ir_class returned null for none and for values from count up. The
  // slot is filled only after construction succeeds, so a throw leaves it null and a later call
  // starts again.
  const ClassGuard *&g = ir_guards[static_cast<std::size_t>(k)];  // kept for the life of the process
  if (!g) {
    std::vector<PyObject *> names = defined_names(reinterpret_cast<PyObject *>(t));
    // The fields every IR object carries and the passes read, beside the
    // record's own constructor parameters below.
    const mech::Names &n = mech::names();
    for (PyObject *f : {n.tag, n.real_wait_time, n.line, n.kernel, n.index_map, n.ir_sub, n.irhead, n.wait_trig,
                        n.b_width, n.mode, n._wait_time, n.sim_ir_type, n.target, n.cmd_idx})
      names.push_back(f);
    for (PyObject *m : {n.overhead, n.wait_time, n.duration, n._check_attr, n._pack_cmd}) names.push_back(m);
    // Records start at kind 1, hence the minus one, while the guard table keeps a slot for 0.
    const ir::InstructionRecord &rec = ir::kInstructions[static_cast<std::size_t>(k) - 1];
    for (const std::string &p : parameter_names(rec.params)) names.push_back(key(p.c_str()));
    g = new ClassGuard(reinterpret_cast<PyObject *>(t), names);
  }
  return *g;
}

void guard_ir_classes() {
  for (std::size_t k = 1; k < static_cast<std::size_t>(ir::Kind::count); ++k)
    if (ir_class(static_cast<ir::Kind>(k))) ir_class_guard(static_cast<ir::Kind>(k));
}

}  // namespace velmora::rt
