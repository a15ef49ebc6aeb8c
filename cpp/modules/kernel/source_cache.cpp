// The source text of a kernel function, as the interpreter's inspect.getsource
// gives it, without tokenizing the same lines again on every call of a
// decorated kernel: the block that inspect.getblock cuts from a file's lines
// is kept per (lines list, start line) while that list holds the very same
// line objects. Anything unusual (a wrapped or non-function object, inspect's
// functions replaced) goes to inspect.getsource itself.
#include "attribute_names.h"
#include "source_cache.h"
#include "runtime/py/helpers.h"

#include <map>
#include <utility>

namespace velmora::bind::kernel {
namespace {

struct Block {
  py::object lines;     // the file's lines list as linecache holds it
  py::tuple snapshot;   // its items when the block was cut
  py::object text;      // ''.join(block)
};

struct Cache {
  py::object inspect, getsource, findsource, getblock;
  std::map<std::pair<PyObject *, Py_ssize_t>, Block> blocks;
};

Cache &cache() {
  static Cache *c = [] {
    auto *made = new Cache();
    made->inspect = py::module_::import("inspect");
    made->getsource = made->inspect.attr("getsource");
    made->findsource = made->inspect.attr("findsource");
    made->getblock = made->inspect.attr("getblock");
    return made;
  }();
  return *c;
}

constexpr std::size_t kMaxBlocks = 128;

bool unchanged(const Block &b, PyObject *lines) {
  if (b.lines.ptr() != lines || !PyList_CheckExact(lines)) return false;
  const Py_ssize_t n = PyList_GET_SIZE(lines);
  if (n != PyTuple_GET_SIZE(b.snapshot.ptr())) return false;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (PyList_GET_ITEM(lines, i) != PyTuple_GET_ITEM(b.snapshot.ptr(), i)) return false;
  return true;
}

bool plain_function(py::handle func) {
  if (!PyFunction_Check(func.ptr())) return false;
  PyObject *dict = PyObject_GenericGetDict(func.ptr(), nullptr);
  if (!dict) throw py::error_already_set();
  int wrapped = PyDict_Contains(dict, names().__wrapped__);
  Py_DECREF(dict);
  if (wrapped < 0) throw py::error_already_set();
  return wrapped == 0;
}

}  // namespace

py::object function_source(py::handle func) {
  Cache &c = cache();
  auto same = [&](PyObject *name, const py::object &kept) {
    py::object now = rt::attr(c.inspect, name);
    return now.ptr() == kept.ptr();
  };
  const bool own = same(names().getsource, c.getsource) && same(names().findsource, c.findsource) &&
                   same(names().getblock, c.getblock);
  if (!own || !plain_function(func)) return c.inspect.attr("getsource")(func);
  py::tuple found = c.findsource(func);
  if (found.size() != 2) return c.inspect.attr("getsource")(func);
  py::object lines = found[0];
  const Py_ssize_t lnum = PyLong_AsSsize_t(found[1].ptr());
  if (lnum == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (!PyList_CheckExact(lines.ptr()) || lnum < 0) return c.inspect.attr("getsource")(func);
  auto key = std::make_pair(lines.ptr(), lnum);
  auto it = c.blocks.find(key);
  if (it != c.blocks.end() && unchanged(it->second, lines.ptr())) return it->second.text;
  py::tuple snap = rt::snapshot(lines);
  PyObject *rest = PyList_GetSlice(lines.ptr(), lnum, PyList_GET_SIZE(lines.ptr()));
  if (!rest) throw py::error_already_set();
  py::object block = c.getblock(py::reinterpret_steal<py::object>(rest));
  py::object text = py::str("").attr("join")(block);
  if (c.blocks.size() >= kMaxBlocks) c.blocks.clear();
  c.blocks[key] = Block{lines, snap, text};
  return text;
}

}  // namespace velmora::bind::kernel
