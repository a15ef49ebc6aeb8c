// The methods that the module puts into the class bodies of BaseAbi and of
// each built-in row.
#include "modules/assembler/methods.h"

namespace velmora::bind::assembler {

using namespace asmb;

// The members shared by each instruction class. They reach the object through attribute look-ups
// on self, so a subclass that replaces `raw`, `_raw` or `abi_count` changes iteration and length
// without replacing `__iter__` or `__len__`.
py::dict base_namespace() {
  py::dict ns;
  ns["__init__"] = as_method(py::cpp_function(&base_init, py::name("init")));
  // Accepts any operands and does nothing, so the `_init` call made by base_init succeeds for a
  // class without a hook of its own.
  ns["_init"] = as_method(py::cpp_function([](py::args, py::kwargs) {}, py::name("_init")));
  ns["__iter__"] = as_method(py::cpp_function(
      [](py::object self) { return py::iter(attr_of(self, "raw")); }, py::name("__iter__")));
  ns["__bytes__"] = as_method(py::cpp_function(&base_bytes, py::name("__bytes__")));
  ns["__len__"] = as_method(py::cpp_function([](py::object self) { return attr_of(self, "abi_count"); },
                                             py::name("__len__")));
  ns["get_reg_id"] = as_method(py::cpp_function(&get_reg_id, py::name("get_reg_id"), py::arg("self"), py::arg("reg_tag")));
  ns["get_real_value"] =
      as_method(py::cpp_function(&get_real_value, py::name("get_real_value"), py::arg("self"), py::arg("value_tag")));
  ns["get_cache_addr"] =
      as_method(py::cpp_function(&get_cache_addr, py::name("get_cache_addr"), py::arg("self"), py::arg("addr_tag")));
  ns["get_abi_addr"] =
      as_method(py::cpp_function(&get_abi_addr, py::name("get_abi_addr"), py::arg("self"), py::arg("addr_tag")));
  ns["get_event_id"] =
      as_method(py::cpp_function(&get_event_id, py::name("get_event_id"), py::arg("self"), py::arg("event_syx")));
  // Calls `_raw` on the instance, so a row or user class overrides `_raw` alone and the inherited
  // property picks it up.
  py::cpp_function raw_getter([](py::object self) { return self.attr("_raw")(); }, py::name("raw"));
  // A property made from a getter alone is read-only: assigning to `raw` on an instance raises
  // AttributeError.
  ns["raw"] = py::reinterpret_steal<py::object>(
      PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), raw_getter.ptr(), nullptr));
  ns["_raw"] = as_method(py::cpp_function([](py::object) { return py::list(); }, py::name("_raw")));
  return ns;
}

// The closures capture the row index by value because they outlive this call. A row without its
// own hook gets no entry and inherits one.
void add_row_methods(py::dict &ns, int row) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  if (r.own_init) {
    py::object f = as_method(py::cpp_function([row](py::args args, py::kwargs kwargs) { row_init(row, args, kwargs); },
                                              py::name("_init")));
    ns["_init"] = f;
  }
  if (r.own_raw && r.kind != Kind::base)
    ns["_raw"] = as_method(py::cpp_function([row](py::object self) { return row_raw(row, self); }, py::name("_raw")));
}

}  // namespace velmora::bind::assembler
