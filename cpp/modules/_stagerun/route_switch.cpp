// The switch of the rules' program route and the note of the last route taken.
#include "route_switch.h"

namespace velmora::bind::_stagerun {

namespace {
bool g_program_route = true;
Route g_last = Route::none;
}  // namespace

bool program_route_on() { return g_program_route; }
void set_program_route(bool on) { g_program_route = on; }
void note_route(Route r) { g_last = r; }
Route last_route() { return g_last; }

}  // namespace velmora::bind::_stagerun
