// compile() over plain data: the queue tree is read once into a description
// (core/brisq/lowering.h), the core lowers it and resolves the placeholders,
// and only the records the caller receives are made. Taken while every queue
// of the tree finds the built-in _compile and tags, every item is a record
// copied plainly or such a queue, and the records made here are built
// without user code; anything else goes the step-by-step way through the
// objects, with the same result.
#include <cstdint>
#include <cstring>
#include <vector>

#include "module_parts.h"
#include "text_ids.h"
#include "core/brisq/lowering.h"
#include "core/tag.h"
#include "runtime/py/attr_copy.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::brisq {

namespace {

namespace core = velmora::brisq;
using core::kNoId;

// Deeper nesting goes through the objects (and the interpreter's recursion limit).
constexpr int kMaxDepth = 200;

// What a record class allows, found once per compile.
struct ClassInfo {
  rt::AttributeCopier copier;
  bool known = false;
  bool plain = false;  // copied plainly, attributes read and written plainly
  bool placeholder = false, wait_or_end = false, end = false;
};

class Describer {
 public:
  core::Program prog;
  // per record: its copy, or the object itself (given); each goes into the
  // list once, moved there as it is made
  std::vector<py::object> objs;
  // per tag id: the tag text, held here (null for ids of elements made
  // later and for copies' tags, which their copy holds: owner names the
  // record, and text() reads it when asked), and whether equal texts share
  // the id (those of targets and placeholders); any other record's tag has
  // an id of its own until canonical() asks
  std::vector<py::object> tags;
  std::vector<std::uint32_t> owner;
  std::vector<bool> shared;
  std::vector<py::object> regs, times;  // per block: a loop's counter register and count
  std::vector<py::object> loop_tops;  // per block: the channel whose _map_var a loop calls
  std::vector<py::object> loop_vars;  // per block: the loop's counter name
  std::vector<std::uint32_t> loops;  // loop blocks, inner ones first, as their counters are mapped
  bool odd = false;                  // a tag or target the C++ resolution does not take

  // False when the queue `q` (and what it holds) must go through the objects.
  bool queue(PyObject *q, int depth, std::uint32_t &index) {
    if (depth > kMaxDepth) return false;
    const State &s = st();
    const Names &n = s.n;
    core::Shape shape;
    PyTypeObject *t = Py_TYPE(q);
    PyObject *c = t->tp_getattro == PyObject_GenericGetAttr ? rt::class_finds(t, n._compile) : nullptr;
    if (!c) return false;
    if (c == s.own_compile_plain) shape = core::Shape::plain;
    else if (c == s.own_compile_if) shape = core::Shape::branch;
    else if (c == s.own_compile_loop) shape = core::Shape::loop;
    else return false;
    if (!rt::finds_own(q, n._compile, c)) return false;
    if (shape != core::Shape::plain && !rt::finds_own_property(q, n.generate_tag, s.gentag_prop)) return false;
    index = static_cast<std::uint32_t>(prog.blocks.size());
    prog.blocks.push_back({shape, 0, 0, kNoId, kNoId});
    regs.emplace_back();
    times.emplace_back();
    loop_tops.emplace_back();
    loop_vars.emplace_back();

    // the items of this queue go together; nested queues add theirs after
    std::vector<core::ItemDesc> mine;
    // A copy's tag text is held here only when a jump the lowering makes
    // names it (a block's first command); others are read from their copy
    // if ever asked (a hand-off compares the text of the command after a
    // placeholder only when some target or placeholder has a text of its own).
    bool named = shape != core::Shape::plain;
    auto take = [&](PyObject *item) {
      std::uint32_t r;
      const int k = record_index(Py_TYPE(item));
      if (k >= 0) {
        if (!copy(item, k, named, r)) return false;
        mine.push_back({false, r});
        named = false;
      } else {
        if (!queue(item, depth + 1, r)) return false;
        mine.push_back({true, r});
        named = false;
      }
      return true;
    };
    py::object items = rt::attr(q, n.i_set);
    if (PyList_CheckExact(items.ptr())) {
      // read in place, each item held while it is read (a second pass over
      // a snapshot's references would reach every record once more); the
      // length is read again at every step
      mine.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.ptr())));
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        prefetch(items.ptr(), i);
        py::object item = borrow(PyList_GET_ITEM(items.ptr(), i));
        if (!take(item.ptr())) return false;
      }
    } else {
      py::object snapshot = steal(PySequence_Tuple(items.ptr()));
      mine.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(snapshot.ptr())));
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.ptr()); ++i)
        if (!take(PyTuple_GET_ITEM(snapshot.ptr(), i))) return false;
    }
    core::BlockDesc &d = prog.blocks[index];
    d.first = static_cast<std::uint32_t>(prog.items.size());
    d.count = static_cast<std::uint32_t>(mine.size());
    prog.items.insert(prog.items.end(), mine.begin(), mine.end());

    if (shape == core::Shape::branch) {
      py::object else_block = rt::attr(q, n.ins_else);
      if (else_block.ptr() != Py_None) {
        std::uint32_t e;
        if (!queue(else_block.ptr(), depth + 1, e)) return false;
        prog.blocks[index].else_block = e;
      }
      py::object key = rt::attr(q, n.key_ins);
      std::uint32_t k;
      if (!given(key.ptr(), k, true)) return false;
      prog.blocks[index].key = k;
    } else if (shape == core::Shape::loop) {
      py::object count_obj = rt::attr(q, n.times);
      if (!PyLong_CheckExact(count_obj.ptr())) return false;
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(count_obj.ptr(), &overflow);
      if (v == -1 && PyErr_Occurred()) throw_py();
      if (overflow < 0 || (overflow == 0 && v < 1)) return false;  // refused the step-by-step way
      py::object top = top_channel(q);
      if (!rt::finds_own(top.ptr(), n._map_var, s.own_map_var)) return false;
      times[index] = count_obj;
      loop_vars[index] = rt::attr(q, n.var);
      loop_tops[index] = top;
      loops.push_back(index);
    }
    return true;
  }

  // An object the list holds as it is: an IF block's jump (`key`: its
  // target is set here; false when it is not a plain record with a text
  // tag), definitions and the closing wait and end (anything: what is not a
  // plain record is resolved through the objects).
  bool given(PyObject *o, std::uint32_t &r, bool key) {
    const ClassInfo *info = class_info(Py_TYPE(o), record_index(Py_TYPE(o)));
    PyObject *d = nullptr;
    if (info && info->plain) {
      d = PyObject_GenericGetDict(o, nullptr);
      if (!d) PyErr_Clear();
    }
    py::object hold = d ? steal(d) : py::object();
    if (!d) {
      if (key) return false;
      odd = true;
      const State &s = st();
      core::RecordDesc rd;
      rd.placeholder = is_instance(o, s.QInsPlaceholder);
      rd.end = is_instance(o, s.QInsEnd);
      rd.wait_or_end = is_instance(o, s.wait_or_end);
      r = push(borrow(o), rd);
      return true;
    }
    return add_record(borrow(o), d, *info, !key, r) || !key;
  }

 private:
  ClassInfo infos_[State::kRecordTypes];
  TextIds ids_;

  // The records lie scattered over the heap: ask for one a few items ahead.
  static void prefetch(PyObject *list, Py_ssize_t i) {
    if (i + 8 < PyList_GET_SIZE(list)) __builtin_prefetch(PyList_GET_ITEM(list, i + 8));
  }

  // What record class t (at index k of the record classes, -1: none) allows.
  ClassInfo *class_info(PyTypeObject *t, int k) {
    if (k < 0) return nullptr;
    ClassInfo &c = infos_[k];
    if (!c.known) {
      const State &s = st();
      const Names &n = s.n;
      c.known = true;
      c.plain = t->tp_getattro == PyObject_GenericGetAttr && t->tp_setattro == PyObject_GenericSetAttr &&
                plain_copy_protocol(k, t) && rt::no_descriptor(t, n.tag) && rt::no_descriptor(t, n.target);
      auto sub = [t](PyObject *cls) { return PyType_IsSubtype(t, reinterpret_cast<PyTypeObject *>(cls)) != 0; };
      c.placeholder = sub(s.QInsPlaceholder);
      c.end = sub(s.QInsEnd);
      c.wait_or_end = c.end || sub(s.QInsWait);
    }
    return &c;
  }

  // A copy of a record of the program, as copy.copy makes it (its
  // attributes in the copy's inline values when they allow it).
  // `k`: the index of its class among the record classes; `named`: its tag
  // text held here (see queue).
  bool copy(PyObject *rec, int k, bool named, std::uint32_t &r) {
    ClassInfo *info = class_info(Py_TYPE(rec), k);
    if (!info || !info->plain) return false;
    PyObject *src = PyObject_GenericGetDict(rec, nullptr);
    if (!src) {
      PyErr_Clear();
      return false;
    }
    py::object srcd = steal(src);
    PyTypeObject *t = Py_TYPE(rec);
    if (py::object c = info->copier.copy(t, src)) return add_record(std::move(c), src, *info, true, r, !named);
    py::object d = steal(PyDict_Copy(src));
    py::object c = rt::new_with_dict(t, d);
    return add_record(std::move(c), d.ptr(), *info, true, r, !named);
  }

  // The value of a plain attribute: the instance dict's, else the class's; null when absent.
  static PyObject *plain_value(PyObject *dict, PyTypeObject *t, PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(dict, name);
    if (v) return v;
    if (PyErr_Occurred()) throw_py();
    return rt::class_finds(t, name);
  }

  std::uint32_t tag_id(PyObject *text) {
    bool added;
    const std::uint32_t id = ids_.find_or_add(text, prog.n_ids, added);
    if (added) new_id(text, true);
    return id;
  }

  std::uint32_t new_id(PyObject *text, bool is_shared) {
    tags.push_back(borrow(text));
    owner.push_back(kNoId);
    shared.push_back(is_shared);
    return prog.n_ids++;
  }

  // The id of the tag of the copy that record r will be: its text is read from the copy when asked.
  std::uint32_t copy_id(std::uint32_t r) {
    tags.emplace_back();
    owner.push_back(r);
    shared.push_back(false);
    return prog.n_ids++;
  }

 public:
  // The id a hand-off must use for tag id `id`: the shared id of its text
  // when a target or a placeholder has the same text. Only the few ids the
  // resolution compares need it (placeholders' successors, targets set by
  // the lowering), so most tags are never looked up.
  std::uint32_t canonical(std::uint32_t id) {
    if (ids_.empty() || id >= tags.size() || shared[id]) return id;
    PyObject *t = text(id);
    if (!t || !PyUnicode_CheckExact(t)) return id;
    const std::uint32_t found = ids_.find(t);
    return found == kNoId ? id : found;
  }

  // Room for every id in use (those of new elements have no text yet).
  void grow_ids() {
    tags.resize(prog.n_ids);
    owner.resize(prog.n_ids, kNoId);
    shared.resize(prog.n_ids, false);
  }

  // The text of tag id `id` (borrowed from tags), read from its copy the
  // first time when a copy holds it; null for ids of elements not made yet.
  PyObject *text(std::uint32_t id) {
    if (id >= tags.size()) return nullptr;
    py::object &t = tags[id];
    if (!t && owner[id] != kNoId && objs[owner[id]]) {
      PyObject *v = PyObject_GenericGetAttr(objs[owner[id]].ptr(), st().n.tag);
      if (!v) throw_py();
      t = steal(v);
    }
    return t.ptr();
  }

 private:
  std::uint32_t next_record() const { return static_cast<std::uint32_t>(prog.records.size()); }

  std::uint32_t push(py::object o, const core::RecordDesc &rd) {
    objs.push_back(std::move(o));
    prog.records.push_back(rd);
    return static_cast<std::uint32_t>(prog.records.size() - 1);
  }

  // A plain record read from its instance dict. False when it has no tag
  // (the step-by-step route then says so); a tag or target that is not
  // text is taken (with an id of its own) and resolved through the objects.
  // `lazy_tag`: o is a copy made here (it holds its tag; nobody else holds
  // it), whose tag text need not be held here.
  bool add_record(py::object o, PyObject *dict, const ClassInfo &info, bool read_target, std::uint32_t &r,
                  bool lazy_tag = false) {
    core::RecordDesc rd;
    rd.placeholder = info.placeholder;
    rd.wait_or_end = info.wait_or_end;
    rd.end = info.end;
    PyTypeObject *t = Py_TYPE(o.ptr());
    PyObject *tag = plain_value(dict, t, st().n.tag);
    if (!tag) {
      odd = true;
      r = push(std::move(o), rd);
      return false;
    }
    if (PyUnicode_CheckExact(tag)) {
      rd.tag = info.placeholder ? tag_id(tag) : lazy_tag ? copy_id(next_record()) : new_id(tag, false);
    } else {
      odd = true;
      rd.tag = new_id(tag, false);
    }
    if (read_target) {
      PyObject *target = plain_value(dict, t, st().n.target);
      if (target && PyUnicode_CheckExact(target)) rd.target = tag_id(target);
      else if (target && target != Py_None) odd = true;
    }
    r = push(std::move(o), rd);
    return true;
  }
};

// The records of the plan made and set, in list order.
class Maker {
 public:
  // `plain`: the record classes made here were found plain right before.
  // The texts of the targets in `list` that copies hold are read now, before
  // the copies move into the list.
  Maker(Describer &d, const std::vector<core::Element> &list, bool plain)
      : d_(d), plain_(plain), named_(d.prog.n_ids, false) {
    d_.grow_ids();
    for (const core::Element &e : list) {
      if (e.target == kNoId) continue;
      d_.text(e.target);
      named_[e.target] = true;
    }
  }

  // The text of tag id `id`; a new element's is drawn now, and kept only
  // when a target names it.
  py::object tag(std::uint32_t id) {
    if (d_.tags[id]) return d_.tags[id];
    if (d_.owner[id] != kNoId) raise(PyExc_RuntimeError, "a copied command's tag was asked for after it was placed");
    char buf[10];
    velmora::tag::next_text(buf);
    PyObject *u = PyUnicode_New(10, 127);
    if (!u) throw_py();
    std::memcpy(PyUnicode_1BYTE_DATA(u), buf, 10);
    py::object t = steal(u);
    if (named_[id]) d_.tags[id] = t;
    return t;
  }

  // The element's object: made, or the described one with its target set
  // (final ones once resolved; else as first set, for the step-by-step
  // resolution, placeholders made too).
  py::object make(const core::Element &e) {
    const State &s = st();
    const Names &n = s.n;
    switch (e.make) {
      case core::Make::copy:
      case core::Make::given: {
        py::object o = std::move(d_.objs[e.ref]);
        if (!o) raise(PyExc_RuntimeError, "a record was placed twice in the compiled list");
        // copies and the caller's objects keep their target until resolved;
        // an IF block's jump takes its body's first command
        if (e.target != kNoId && e.target != d_.prog.records[e.ref].target)
          rt::set_attr(o.ptr(), n.target, tag(e.target));
        return o;
      }
      case core::Make::wait:
        return record(s.QInsWait, tag(e.tag).ptr(), {});
      case core::Make::placeholder:
        return record(s.QInsPlaceholder, tag(e.tag).ptr(), {});
      case core::Make::jump:
        return record(s.QInsJump, tag(e.tag).ptr(), {{n.target, tag(e.target).ptr()}});
      case core::Make::counter_reset:
        return record(s.QInsMov, tag(e.tag).ptr(),
                           {{n.reg, d_.regs[e.ref].ptr()}, {n.value, s.zero}, {n.type, n.s_eq}});
      case core::Make::counter_step:
        return record(s.QInsMov, tag(e.tag).ptr(),
                           {{n.reg, d_.regs[e.ref].ptr()}, {n.value, s.one}, {n.type, n.s_plus}});
      case core::Make::loop_exit:
        return record(
            s.QInsJumpWithReg, tag(e.tag).ptr(),
            {{n.reg, d_.regs[e.ref].ptr()}, {n.value, d_.times[e.ref].ptr()}, {n.target, tag(e.target).ptr()}});
    }
    return py::none();
  }

 private:
  Describer &d_;
  bool plain_;
  std::vector<bool> named_;  // per tag id: a target names it

  py::object record(PyObject *cls, PyObject *tag, std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
    return plain_ ? build_record(cls, tag, fields) : make_record(cls, tag, fields);
  }
};

// The record classes this route makes build without user code.
bool makes_plainly() {
  const State &s = st();
  return plain_record_class(s.QInsWait) && plain_record_class(s.QInsJump) && plain_record_class(s.QInsMov) &&
         plain_record_class(s.QInsJumpWithReg) && plain_record_class(s.QInsPlaceholder);
}

}  // namespace

bool compile_planned(PyObject *self, PyObject *work, py::object &result) {
  const State &s = st();
  const Names &n = s.n;
  if (!makes_plainly()) return false;
  Describer d;
  std::uint32_t root;
  if (!d.queue(self, 0, root)) return false;

  // From here on the step-by-step route is not taken: user code may run.
  for (std::uint32_t b : d.loops)
    d.regs[b] = call_method(d.loop_tops[b].ptr(), n._map_var, d.loop_vars[b].ptr());
  // definitions first, then the program, then a closing wait and end
  std::vector<core::Element> list;
  py::object defs = steal(PySequence_Tuple(work));
  list.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(defs.ptr())) + d.prog.records.size() +
               16 * d.prog.blocks.size() + 2);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(defs.ptr()); ++i) {
    std::uint32_t r;
    d.given(PyTuple_GET_ITEM(defs.ptr(), i), r, false);
    list.push_back({core::Make::given, r, d.prog.records[r].tag, d.prog.records[r].target});
  }
  core::lower(d.prog, root, list);
  d.grow_ids();  // the ids of the new elements, their texts drawn when made
  const bool closed = !list.empty() && core::closes_with_wait(d.prog, list.back());
  auto append = [&](PyObject *method) {
    py::object o = call_method(self, method);
    std::uint32_t r;
    d.given(o.ptr(), r, false);
    list.push_back({core::Make::given, r, d.prog.records[r].tag, d.prog.records[r].target});
  };
  if (!closed) append(n.wait);
  if (!core::closes_with_end(d.prog, list.back())) append(n.end);

  if (d.odd) {
    // a value only the objects can compare: the step-by-step resolution
    Maker maker(d, list, makes_plainly());
    py::object full = steal(PyList_New(0));
    for (const core::Element &e : list) {
      py::object o = maker.make(e);
      if (PyList_Append(full.ptr(), o.ptr()) < 0) throw_py();
    }
    result = resolve_placeholders(full.ptr());
    return true;
  }
  if (!core::resolve(d.prog, list, [&d](std::uint32_t id) { return d.canonical(id); }))
    raise(PyExc_RuntimeError, "a QInsPlaceholder ends the compiled list: it stands for no command");
  // no Python code runs while the records are made
  Maker maker(d, list, makes_plainly());
  py::object out = steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
  for (std::size_t i = 0; i < list.size(); ++i) {
    py::object o = maker.make(list[i]);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), o.release().ptr());
  }
  result = std::move(out);
  return true;
}

}  // namespace velmora::bind::brisq
