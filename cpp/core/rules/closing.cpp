// Closing rules: the wait before a program that drives the trigger
// generator, the program head with the jump back to it, and the stop.
#include "core/rules/rules.h"

namespace velmora::rules {

Ref trig_witi_rule(Host &h, const List &in) {
  if (in.empty()) return kNone;
  for (Ref r : in)
    if (h.bits(r) & kTrigger) return h.make(Make::head_wait, kNone, 0, in.front());
  return kNone;
}

List add_jump_rule(Host &h, const List &in) {
  List out;
  out.reserve(in.size() + 7);
  Ref head = h.make(Make::nop, kNone);
  out.push_back(head);
  h.make_nops(2, kNone, out);
  out.insert(out.end(), in.begin(), in.end());
  out.push_back(h.make(Make::jump, kNone, 0, head));
  h.make_nops(3, kNone, out);
  return out;
}

List auto_stop_rule(Host &h, const List &in) {
  List out;
  out.reserve(in.size() + 4);
  out.insert(out.end(), in.begin(), in.end());
  out.push_back(h.make(Make::stop, kNone));
  h.make_nops(3, kNone, out);
  return out;
}

}  // namespace velmora::rules
