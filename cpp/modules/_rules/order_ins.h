// What each rule's order_ins does, written once for both routes that run the
// rules: a rule method called with a Python list (call_route.cpp, the rules
// one call at a time) and every rule over the program of a pass run
// (program_route.cpp). A rule's function reads its keywords (their defaults
// are here), takes the list from its route, runs its engine of core/rules
// and walks the owners' groups through the route; the route alone knows
// where a list or a group comes from and where it goes back to.
#pragma once

#include <functional>

#include "call.h"

namespace velmora::bind::rules {

// The keyword defaults of the rules, from their records (core/rules/rule_classes.def).
namespace keyword_default {
#define VELMORA_RULE_DEFAULT(id, keyword, value) inline constexpr long keyword = value;
#include "core/rules/rule_classes.def"
}  // namespace keyword_default

// What a rule's order_ins gives back.
struct Ordered {
  enum class As {
    fresh,      // a new list of `items`
    given,      // the list it was given (holding `items`)
    with_head,  // the list it was given, `items.front()` put at its head
    copy,       // a new list of the items the given list holds (nothing read)
    object,     // `object`, which an override of one of the rule's steps returned
  };
  List items;
  As as = As::fresh;
  py::object object;
};

// An owner's group as a rule walks it: its items, and the list object they
// were read from (null for a group the program keeps as a list of handles).
struct Group {
  Ref owner = engine::kNone;
  List items;
  py::object list;
};

// Where a rule's list and its owners' groups come from and go back to.
class Route {
 public:
  explicit Route(RulesHost &host) : h(host) {}
  virtual ~Route() = default;
  Route(const Route &) = delete;
  Route &operator=(const Route &) = delete;

  RulesHost &h;  // the host the engines run over

  // The list the rule was given (read once, after the rule's keywords).
  virtual List take_items() = 0;
  // What the engine's Host::order_sub does while the rule runs.
  virtual void on_groups(std::function<void(Ref, const engine::SubArgs &)> walk) = 0;
  // Whether the rule's own order_ins runs on the groups; else the rule
  // object's, through call_on_group.
  virtual bool own_on_groups() const { return true; }
  // rule.order_ins(the owner's ir_sub, **kw), its result set back as the
  // owner's ir_sub when `set_back`.
  virtual void call_on_group(Ref owner, const py::dict &kw, bool set_back);
  // The owner's group, and setting it back after the rule: its own list
  // object, or, when `fresh`, a new list of the group's items.
  virtual Group group(Ref owner) = 0;
  virtual void set_group(const Group &g, bool fresh) = 0;
  // The timing rule's steps that a rule object may override (the program
  // route runs only rule objects that find the module's own).
  virtual void order_overlap(List &items);
  virtual Ordered insert_ir(const List &items);
};

// What order_ins of rule `id` does, with the keywords of the call.
Ordered order_ins_of(Route &r, RuleId id, const py::dict &kw);

}  // namespace velmora::bind::rules
