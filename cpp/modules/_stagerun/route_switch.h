// How far a run carries its program: the rules, checkers, optimisers and
// translator each run on the program held by the run (program_stages.h)
// while their modules can, and the stages after the first that cannot run
// one call at a time on the list of objects. The run keeps its own note of
// that (RouteNote); when it ends, by its result or by an error, its note
// becomes the last run's, which the module's private `_last_route` and
// `_last_filler_made` report for the tests that compare the routes. The
// program route can be switched off for those tests (`_set_program_route`).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::bind::_stagerun {

bool program_route_on();
void set_program_route(bool on);

struct RouteNote {
  // Whether the run reached the rules (false: no run yet, or a run refused
  // before them), and how many stages, from the first, ran on the program
  // (0: the rules one call at a time, and so every later stage).
  bool noted = false;
  std::size_t on_program = 0;
  // The count of filler records whose objects the run's program made (-1: no
  // program was made, or the run ended before it was counted).
  std::ptrdiff_t made = -1;

  void stages(std::size_t n) {
    noted = true;
    on_program = n;
  }
};

// The note of the last run that ended, and the keeping of a run's note as that.
const RouteNote &last_note();
void keep_last(const RouteNote &note);

}  // namespace velmora::bind::_stagerun
