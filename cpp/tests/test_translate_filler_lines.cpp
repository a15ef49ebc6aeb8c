// The lines the translator writes for filler records, from the filler table:
// each kind's text, word count and delay cycles as the made object would give
// them, and the cases the machine numbers leave to the made object.
#include <cstdint>
#include <string>

#include "check.h"
#include "core/ir/filler_table.h"
#include "core/translate/program.h"

using namespace velmora::coretest;
namespace tr = velmora::translate;
using Make = velmora::ir::Filler;

CORE_TEST("translate.filler_texts_and_words") {
  struct Row {
    Make what;
    std::int64_t cycles;
    const char *text;
    std::int64_t words;
  };
  const Row rows[] = {
      {Make::nop, 0, "nop", 1},
      {Make::stop, 0, "stop", 1},
      {Make::wait_ddr, 0, "wnt", 1},
      {Make::jump, 0, "jali $0", 1},
      {Make::head_wait, 0, "", 0},
      {Make::delay, 0, "witi 0", 1},
      {Make::delay, 1, "witi 1", 1},
      {Make::delay, 6, "witi 6", 1},
      {Make::delay, 2147483647, "witi 2147483647", 1},
      {Make::delay, -3, "witi -3", 1},
      {Make::delay, std::int64_t{1} << 53, "witi 9007199254740992", 1},
      {Make::delay, (std::int64_t{1} << 53) + 1, "witi 9007199254740992", 1},  // the width is a double
  };
  for (const Row &r : rows) {
    CHECK_SCOPE(r.text);
    std::string out = "x";
    CHECK(velmora::ir::filler_text(r.what, r.cycles, out));
    CHECK_EQ(out, std::string("x") + r.text);
    CHECK_EQ(tr::text_words(out.substr(1)), r.words);
  }
}

CORE_TEST("translate.delay_cycles_read_back_from_the_width") {
  std::int64_t out = -1;
  CHECK(velmora::ir::delay_wait_cycles(250, out));
  CHECK_EQ(out, 250);
  CHECK(velmora::ir::delay_wait_cycles(-7, out));
  CHECK_EQ(out, -7);
  // beyond the int64 range once divided back: the made object's own arithmetic answers
  std::string text = "kept";
  CHECK(!velmora::ir::delay_wait_cycles(INT64_MAX, out));
  CHECK(!velmora::ir::filler_text(Make::delay, INT64_MAX, text));
  CHECK_EQ(text, std::string("kept"));
}
