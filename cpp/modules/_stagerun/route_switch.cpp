// The switch of the program route and the note of how far the last run carried its program.
#include "route_switch.h"

namespace velmora::bind::_stagerun {

namespace {
bool g_program_route = true;
bool g_noted = false;
std::size_t g_on_program = 0;
std::ptrdiff_t g_made = -1;
}  // namespace

const char *stage_name(Stage s) {
  switch (s) {
    case Stage::rules: return "rules";
    case Stage::checkers: return "checkers";
    case Stage::optimizers: return "optimizers";
    case Stage::translator: return "translator";
  }
  return "";
}

bool program_route_on() { return g_program_route; }
void set_program_route(bool on) { g_program_route = on; }
void note_no_route() { g_noted = false; }
void note_stages(std::size_t on_program) {
  g_noted = true;
  g_on_program = on_program;
}
bool route_noted() { return g_noted; }
std::size_t stages_on_program() { return g_on_program; }
void note_made(std::ptrdiff_t made) { g_made = made; }
std::ptrdiff_t last_made() { return g_made; }

}  // namespace velmora::bind::_stagerun
