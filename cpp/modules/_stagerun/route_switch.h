// How far a run carries its program: the rules, checkers, optimisers and
// translator each run on the program held by the run (program_stages.h)
// while their modules can, and the stages after the first that cannot run
// one call at a time on the list of objects. The program route can be
// switched off for the tests that compare the routes, through the module's
// private functions `_set_program_route` and `_last_route`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::bind::_stagerun {

// The four stages, in the order a run takes them.
enum class Stage { rules, checkers, optimizers, translator };
constexpr std::size_t kStages = 4;
const char *stage_name(Stage s);

bool program_route_on();
void set_program_route(bool on);

// The note of the last run: none before the rules (no run yet, or a run
// refused before them), else how many stages, from the first, ran on the
// program (0: the rules one call at a time, and so every later stage).
void note_no_route();
void note_stages(std::size_t on_program);
// Whether a note was made, and the stages it names.
bool route_noted();
std::size_t stages_on_program();
// The count of filler records whose objects the last run's program made
// (-1: no program was made, or the run ended before it was counted).
void note_made(std::ptrdiff_t made);
std::ptrdiff_t last_made();

}  // namespace velmora::bind::_stagerun
