// The switch of the program route and the note of the last run (route_switch.h).
#include "route_switch.h"

namespace velmora::bind::_stagerun {

namespace {
bool g_program_route = true;
RouteNote g_last;
}  // namespace

bool program_route_on() { return g_program_route; }
void set_program_route(bool on) { g_program_route = on; }
const RouteNote &last_note() { return g_last; }
void keep_last(const RouteNote &note) { g_last = note; }

}  // namespace velmora::bind::_stagerun
