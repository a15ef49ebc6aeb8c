// Whether the assembler packs one statement of a built-in instruction, and
// when it does not, which operand is out of its field and what that operand
// may hold: the compiler asks this of every line it makes from a kernel, so
// that a value out of range is refused at the kernel line that gave it, never
// by the assembler. The answer comes from the assembler's own packing of the
// statement (descriptor rows, field lists, word layouts), tried with the
// operand changed; besides the fields' ranges, a few operands are held to the
// bits the instruction keeps of them (a value the packing would cut to its low
// bits, a negative wait). An operand the assembler cannot read at all (a
// register or an event it does not know, a number it cannot read, a jump
// target that is no label) and a statement short of operands are misfits too,
// named by the kind of operand the instruction takes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::asmb {

// What is wrong with the operand: a value outside `lo`..`hi`, or a text that
// is not an operand of the kind the instruction takes there, or too few
// operands (`index` is then the count given, `lo` the count taken).
enum class Misfit { range, number, register_name, event, target, count };

struct OperandMisfit {
  Misfit what = Misfit::range;
  std::string mnemonic;   // lower-cased
  std::string name;       // the operand's name in the instruction ("num", "amp", ...)
  std::size_t index = 0;  // position among the operands, from 0
  std::string value;     // the operand as written
  std::int64_t lo = 0, hi = 0;  // the values the operand may take, the others as written
};

enum class Fit { fits, misfit, unknown };

// `line` is one statement (mnemonic and operands, no comment; operands past
// those the instruction takes are not read, as the assembler reads none).
// `fits` also for a mnemonic of no built-in instruction; `unknown` when the
// statement holds operands only the interpreter reads, or is refused for
// another reason than one operand (the assembler then says why).
Fit operand_fit(std::string_view line, OperandMisfit &out);

}  // namespace velmora::asmb
