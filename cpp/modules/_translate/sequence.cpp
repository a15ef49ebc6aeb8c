// The unfolded sequence (see sequence.h): the core plans the unfolding over
// a description of the items, and the plan is carried out here on objects
// and program records alike.
#include "modules/_translate/sequence.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "core/tag.h"
#include "core/ir/filler_table.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/ir_factory.h"

namespace velmora::bind::translate {

namespace {

namespace tr = velmora::translate;

}  // namespace

std::int64_t filler_cycles(py::handle value) {
  PyObject *v = value.ptr();
  if (PyFloat_Check(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    std::int64_t out;
    if (std::floor(d) == d && velmora::num::to_int64(d, out) == velmora::num::IntStatus::ok) return out;
    PyErr_Format(PyExc_TypeError, "a filler count must be a whole number of cycles, not %R", v);
    throw py::error_already_set();
  }
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  long long r = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow) {
    PyErr_SetString(PyExc_OverflowError, "filler count too large");
    throw py::error_already_set();
  }
  if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
  return r;
}

namespace {

tr::ItemInfo info_of(const Entry &e, const rt::PassProgram *program) {
  if (e.obj) return item_info(e.obj.ptr());
  tr::ItemInfo info;
  info.cats = program->bits(e.ref);
  info.kind = unfold_kind(program->kind(e.ref));
  return info;
}

std::vector<tr::ItemInfo> describe(const std::vector<Entry> &items, const rt::PassProgram *program) {
  std::vector<tr::ItemInfo> out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = info_of(items[i], program);
  return out;
}

// An entry of the program's handle `r`: its object when it has one.
Entry entry_of(rt::PassProgram &program, Ref r) {
  Entry e;
  e.ref = r;
  if (PyObject *o = program.existing(r)) e.obj = py::reinterpret_borrow<py::object>(o);
  return e;
}

// The members of a group owner: its kept group list, else its ir_sub.
std::vector<Entry> members_of(const Entry &owner, rt::PassProgram *program) {
  std::vector<Entry> out;
  if (program && owner.ref != rt::PassProgram::kNone) {
    if (const rt::PassProgram::List *kept = program->kept_sub(owner.ref)) {
      const rt::PassProgram::List group = *kept;  // copied: reading an object may run code that hands it on
      out.reserve(group.size());
      for (Ref r : group) out.push_back(entry_of(*program, r));
      return out;
    }
  }
  py::object subs = rt::snapshot(rt::field(owner.obj.ptr(), keys().ir_sub).ptr());
  const Py_ssize_t n = PyTuple_GET_SIZE(subs.ptr());
  out.resize(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    out[static_cast<std::size_t>(i)].obj = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(subs.ptr(), i));
  return out;
}

}  // namespace

std::vector<Entry> entries_of(rt::PassProgram &program, const rt::PassProgram::List &items) {
  std::vector<Entry> out;
  out.reserve(items.size());
  for (Ref r : items) out.push_back(entry_of(program, r));
  return out;
}

py::object &Sequence::filler_tag(std::size_t i) {
  const Ref r = lines[i].ref;
  if (r == rt::PassProgram::kNone) return lines[i].tag;
  if (record_tags_.size() <= r)  // sized once for every handle of the program
    record_tags_.resize(std::max(static_cast<std::size_t>(r) + 1, program_ ? program_->handles() : std::size_t{0}));
  return record_tags_[r];
}

py::object Sequence::tag(std::size_t i) {
  if (lines[i].obj) return rt::field(lines[i].obj.ptr(), keys().tag);
  py::object &t = filler_tag(i);
  if (!t) {  // drawn where the made object would have drawn it
    PyObject *s = PyUnicode_New(10, 127);
    if (!s) throw py::error_already_set();
    velmora::tag::next_text(reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(s)));
    t = py::reinterpret_steal<py::object>(s);
  }
  return t;
}

void Sequence::set_tag(std::size_t i, py::handle tag) {
  if (lines[i].obj) {
    rt::set_field(lines[i].obj.ptr(), keys().tag, tag.ptr());
    return;
  }
  filler_tag(i) = py::reinterpret_borrow<py::object>(tag);
}

PyObject *Sequence::object(std::size_t i) {
  if (lines[i].obj) return lines[i].obj.ptr();
  const Keys &k = keys();
  SeqLine &l = lines[i];
  py::object made;
  if (l.ref != rt::PassProgram::kNone) {
    made = py::reinterpret_borrow<py::object>(program_->object(l.ref));
  } else {
    // the unfolding's filler, by the runtime's factory, with the owner's line
    made = rt::make_filler(l.what, l.cycles, nullptr, nullptr);
    rt::set_field(made.ptr(), k.line, l.line.ptr());
  }
  py::object &t = filler_tag(i);
  if (t)
    rt::set_field(made.ptr(), k.tag, t.ptr());
  else
    t = rt::field(made.ptr(), k.tag);
  if (index_map_) rt::set_field(made.ptr(), k.index_map, index_map_.ptr());
  lines[i].obj = std::move(made);
  return lines[i].obj.ptr();
}

void Sequence::set_index_map(std::size_t i, py::handle map) {
  if (index_map_.ptr() != map.ptr()) index_map_ = py::reinterpret_borrow<py::object>(map);
  if (lines[i].obj) rt::set_field(lines[i].obj.ptr(), keys().index_map, map.ptr());
}

py::list Sequence::objects() {
  py::list out(static_cast<Py_ssize_t>(lines.size()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PyObject *o = object(i);
    Py_INCREF(o);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), o);
  }
  return out;
}

void unfold_entries(const std::vector<Entry> &top, rt::PassProgram *program, Sequence &seq) {
  const std::vector<tr::ItemInfo> info = describe(top, program);
  const std::size_t n = top.size();
  std::vector<std::vector<Entry>> member_items(n);
  std::vector<std::vector<tr::ItemInfo>> members(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!(info[i].cats & tr::kUnfix)) continue;
    member_items[i] = members_of(top[i], program);
    members[i] = describe(member_items[i], program);
  }
  // a delay's wait_time: a record's from its cycles, an object's through the runtime
  auto delay = [&](std::size_t i) -> std::int64_t {
    const Entry &e = top[i];
    if (!e.obj) {
      std::int64_t cycles = 0;
      if (velmora::ir::delay_wait_cycles(program->filler(e.ref)->cycles, cycles)) return cycles;
      return filler_cycles(rt::wait_time_of(program->object(e.ref)));
    }
    return filler_cycles(rt::wait_time_of(e.obj.ptr()));
  };
  tr::UnfoldPlan plan;
  if (!tr::plan_unfold(info, members, delay, plan)) {
    PyErr_SetString(PyExc_IndexError, "Index out of bounds");
    throw py::error_already_set();
  }

  // Carry the plan out: every item of the sequence, labels included.
  std::vector<SeqLine> all(plan.seq.size());
  std::vector<std::size_t> seq_objects_now;
  for (std::size_t s = 0; s < plan.seq.size(); ++s) {
    const tr::Emit &e = plan.seq[s];
    const Entry *src = nullptr;
    switch (e.src) {
      case tr::Emit::Src::top: src = &top[e.top]; break;
      case tr::Emit::Src::member: src = &member_items[e.top][e.member]; break;
      case tr::Emit::Src::new_nop:
      case tr::Emit::Src::new_delay: {
        all[s].what = e.src == tr::Emit::Src::new_nop ? rules::Make::nop : rules::Make::delay;
        all[s].cycles = e.cycles;
        const Entry &owner = top[e.top];  // a group owner: never a filler record
        PyObject *o = owner.obj ? owner.obj.ptr() : program->object(owner.ref);
        all[s].line = rt::field(o, keys().line);
        // filler of an owner that is no object of the package's own exact classes is made at once, as it
        // was made (its line read through the owner's class then)
        if (!rt::exact(o)) seq_objects_now.push_back(s);
        break;
      }
    }
    if (!src) continue;
    if (src->obj) {
      all[s].obj = src->obj;
    } else {
      const stagerun::Filler &f = *program->filler(src->ref);
      all[s].what = f.what;
      all[s].cycles = f.cycles;
      all[s].ref = src->ref;
    }
  }
  seq.lines = std::move(all);
  for (std::size_t s : seq_objects_now) seq.object(s);
  for (const auto &[to, from] : plan.hand_on) seq.set_tag(to, seq.tag(from));
  std::vector<SeqLine> kept(plan.kept.size());
  for (std::size_t i = 0; i < plan.kept.size(); ++i) kept[i] = std::move(seq.lines[plan.kept[i]]);
  seq.lines = std::move(kept);
}

}  // namespace velmora::bind::translate
