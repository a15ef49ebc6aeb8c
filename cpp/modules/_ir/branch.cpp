// Register-compare branches: the conditional jumps and the jump over the
// else-branch, whose targets come from the translator's index map.
#include "text_operands.h"
#include "names.h"

namespace velmora::ir {

namespace control {

namespace {

// IRJumpConditional(register_idx, judge_result, feedback_chnl, jumpaddr=0).
void init_branch(IRBase &self, Args &a) {
  // The arguments are fetched before init_bases and stored after it. The jumpaddr stored here is
  // provisional, since both classes using this helper overwrite it in check_attr.
  py::object reg = a.get<0>(), result = a.get<1>(), chnl = a.get<2>(), jumpaddr = a.get<3>();
  a.init_bases();
  self.set(k().idx, reg);
  self.set(k().result, result);
  self.set(k().irhead, pyint(1));
  self.set(k().jumpaddr, jumpaddr);
  self.set(k().feedback_chnl, chnl);
}

// jumpaddr = index_map.get(tag): the line that follows the label bearing
// this branch's tag.
void own_tag_lookup(IRBase &self) {
  // index_map must be on the object before this runs. It must also run before pack_cmd, which
  // prints whatever jumpaddr holds at that time.
  self.set(k().jumpaddr, map_get(self.get(k().index_map), self.get(k().tag)));
}

// "<mnemonic> %A<idx> <prefix><channel digits><result digits> $<jumpaddr>"
py::object branch_text(const IRBase &self, std::string_view mnemonic, const char *prefix) {
  // Channel and result form one hexadecimal number of two and four digits after the prefix. With
  // idx 3, channel 0x12, result 0x3456, target 20 and prefix "0xae", the operands read "%A3
  // 0xae123456 $20".
  std::string out(mnemonic);
  out += " %A";
  append_value(out, self.get(k().idx));
  out += ' ';
  out += prefix;
  append_hex_operand(out, self.get(k().feedback_chnl), 2, "feedback channel");
  append_hex_operand(out, self.get(k().result), 4, "judgement result");
  out += " $";
  append_value(out, self.get(k().jumpaddr));
  return to_str(out);
}

}  // namespace

// Finds its target by its own tag, unlike IRJumpConditionalNeq, which uses the tag of a label
// object.
struct IRJumpConditional : UnfixIR {
  static constexpr Kind kind = Kind::IRJumpConditional;
  static void init(IRBase &self, Args &a) { init_branch(self, a); }
  void check_attr() override { own_tag_lookup(*this); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(6); }
  py::object pack_cmd() override { return branch_text(*this, mnemonic<kind>(), "0xae"); }
};

// The jump at the end of the then-branch, over the else-branch.
struct IRJumpInside : OverlapIR {
  static constexpr Kind kind = Kind::IRJumpInside;
  static void init(IRBase &self, Args &a) {
    a.init_bases();
    // A starting value only; check_attr replaces it with the address found for this jump's tag.
    self.set(k().jumpaddr, pyint(0));
  }
  void check_attr() override { own_tag_lookup(*this); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  py::object pack_cmd() override {
    std::string out(mnemonic<kind>());
    out += " $";
    append_value(out, get(k().jumpaddr));
    return to_str(out);
  }
};

struct IRJumpConditionalNeq : UnfixIR {
  static constexpr Kind kind = Kind::IRJumpConditionalNeq;
  static void init(IRBase &self, Args &a) {
    // init_branch runs first because it calls init_bases; the two attributes that only this class
    // has are added afterwards.
    init_branch(self, a);
    self.set(k().intra_enable, py::bool_(false));
    self.set(k().placeholder, pyint(0));
  }
  void check_attr() override {
    py::object label = get(k().placeholder);
    int is_label = PyObject_IsInstance(label.ptr(), placeholder_type);
    if (is_label < 0) throw py::error_already_set();
    // The constructor leaves the integer 0 in placeholder, so a branch that was never given a
    // label gets target 0 and the index map is not consulted.
    if (!is_label) return set(k().jumpaddr, pyint(0));
    py::object map = get(k().index_map);
    const IRBase *target = cpp(label.ptr());
    // A label backed by a C++ object is read directly; when cpp() gives null, the tag is fetched
    // through ordinary Python attribute access instead.
    py::object tag = target ? target->get(k().tag) : label.attr(py::handle(k().tag));
    set(k().jumpaddr, map_get(map, tag));
  }
  py::object overhead() const override {
    // PyObject_IsTrue runs Python truth testing and returns -1 when that raises, so the error is
    // checked before the value is used. With the constructor's False the overhead is 5; once
    // intra_enable is true it is 4.
    int intra = PyObject_IsTrue(get(k().intra_enable).ptr());
    if (intra < 0) throw py::error_already_set();
    return pyint(intra ? 4 : 5);
  }
  py::object wait_time() const override { return pyint(6); }
  py::object pack_cmd() override { return branch_text(*this, mnemonic<kind>(), "0x"); }
};
// Each class names the same base here as in its C++ definition, and those bases must already be
// bound when this runs.
void bind_branches(py::module_ &m) {
  bind_ir<IRJumpConditional, UnfixIR>(m);
  bind_ir<IRJumpInside, OverlapIR>(m);
  bind_ir<IRJumpConditionalNeq, UnfixIR>(m);
}

}  // namespace control

}  // namespace velmora::ir
