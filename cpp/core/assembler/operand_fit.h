// Whether the assembler packs one statement of a built-in instruction, and
// when it does not, which operand is out of its field and what that operand
// may hold: the compiler asks this of every line it makes from a kernel, so
// that a value out of range is refused at the kernel line that gave it, never
// by the assembler. The answer comes from the assembler's own packing of the
// statement (descriptor rows, field lists, word layouts), tried with the
// operand changed; besides the fields' ranges, a few operands are held to the
// bits the instruction keeps of them (a value the packing would cut to its low
// bits, a negative wait).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::asmb {

struct OperandMisfit {
  std::string mnemonic;   // lower-cased
  std::string name;       // the operand's name in the instruction ("num", "amp", ...)
  std::size_t index = 0;  // position among the operands, from 0
  std::string value;     // the operand as written
  std::int64_t lo = 0, hi = 0;  // the values the operand may take, the others as written
};

enum class Fit { fits, misfit, unknown };

// `line` is one statement (mnemonic and operands, no comment). `fits` also
// for a mnemonic of no built-in instruction; `unknown` when the statement is
// refused for another reason than an operand value (the assembler then says
// why), or holds operands only the interpreter reads.
Fit operand_fit(std::string_view line, OperandMisfit &out);

}  // namespace velmora::asmb
