// Neighbour positions: an instruction judged by the last instruction before
// it, in program order across the groups, that is not filler.
#include "core/checkers/checks.h"

namespace velmora::checkers {

namespace {
// Items outside kIR and fillers leave the previous instruction as it was, so they are looked
// through.
bool becomes_before(const Item &x) { return x.in(kIR) && !x.filler(); }

template <class Step>
void walk_program_order(Host &host, const Program &prog, Step step) {
  // Carried through the whole walk and not reset at group borders: a group's first item is judged
  // by what precedes it at the top level, and the item after the group by the group's last
  // instruction.
  Item before;
  bool has_before = false;
  auto visit = [&](const ListView &l, std::size_t p) {
    // The step must run before the update, or an item would be judged against itself.
    if (step(host, l, p, has_before ? &before : nullptr)) {
      before = l.items[p];
      has_before = true;
    }
  };
  const ListView top = prog.top_view();
  for (std::size_t p = 0; p < top.size(); ++p) {
    visit(top, p);
    if (top.items[p].in(kUnfix)) {
      const ListView g = prog.group(p);
      for (std::size_t q = 0; q < g.size(); ++q) visit(g, q);
    }
  }
}
}  // namespace

bool drst_step(Host &host, const ListView &list, std::size_t index, const Item *before) {
  const Item &x = list.items[index];
  // A frame reset with no instruction before it is reported too.
  if (x.is(kFrameRst) && (before == nullptr || !(before->kinds & (kWait | kWaitTrig))))
    host.report(Finding::drst, list, index);
  return becomes_before(x);
}

bool two_capture_step(Host &host, const ListView &list, std::size_t index, const Item *before) {
  const Item &x = list.items[index];
  // A reported capture can still become the previous instruction, so three in a row give two
  // findings.
  if (x.is(kCapture) && before != nullptr && before->is(kCapture)) host.report(Finding::two_capture, list, index);
  return becomes_before(x);
}

void check_drst(Host &host, const Program &prog) { walk_program_order(host, prog, &drst_step); }

void check_two_captures(Host &host, const Program &prog) { walk_program_order(host, prog, &two_capture_step); }

}  // namespace velmora::checkers
