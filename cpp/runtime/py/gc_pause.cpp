// The process-wide switch of the collector pauses (gc_pause.h).
#include "runtime/py/gc_pause.h"

namespace velmora::rt {

namespace {
bool pauses_on = true;  // read and written only with the interpreter's lock held
}  // namespace

bool collector_pauses() { return pauses_on; }
void set_collector_pauses(bool on) { pauses_on = on; }

}  // namespace velmora::rt
