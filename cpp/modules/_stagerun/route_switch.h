// Which route a run takes for its rules: on the program held by the run
// (rules_route.cpp) or one rule call at a time. The program route can be
// switched off for the tests that compare the two, through the module's
// private functions `_set_program_route` and `_last_route`.
#pragma once

namespace velmora::bind::_stagerun {

enum class Route { none, calls, program };

bool program_route_on();
void set_program_route(bool on);
// The route the last run's rules took.
void note_route(Route r);
Route last_route();

}  // namespace velmora::bind::_stagerun
