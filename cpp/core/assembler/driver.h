// The assembler's program driver: reads every line of a program (header
// first), writes the label and index table, and packs the statements of the
// built-in instructions from their descriptor rows. Instruction classes that
// the core does not know (user classes, modified classes) and values that
// only the interpreter can read are handed to a Host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/assembler/byte_buffer.h"
#include "core/assembler/host.h"
#include "core/assembler/jump_table.h"
#include "core/assembler/mnemonic_map.h"
#include "core/assembler/operands.h"
#include "core/assembler/tables.h"
#include "core/assembler/tokens.h"

namespace velmora::asmb {

// Assembles a program; throws AsmError on the first fault, and passes on
// whatever the host throws. The program's words go to `take_words` (a view
// valid during that call). `in` and `map` are refreshed through the host
// when user code changes them.
void compile(CompileInput &in, MnemonicMap &map, JumpTable &table, Host &host,
             const std::function<void(std::string_view)> &take_words);

}  // namespace velmora::asmb
