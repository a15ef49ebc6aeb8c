// What the program driver asks of its host (the bindings): everything that
// involves instruction objects, the interpreter's text rules, or user code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/assembler/mnemonic_map.h"
#include "core/assembler/operands.h"
#include "core/assembler/tables.h"

namespace velmora::asmb {

struct CompileInput {
  std::string_view header;   // the header lines joined, with a final "\n"
  std::string_view program;  // the caller's text
  // a first token starting with any of these opens a comment / label line
  std::vector<std::string_view> comment_tags;
  std::vector<std::string_view> section_tags;
  std::int64_t header_len = 3;  // number of header lines, for "$n" targets
  bool generic_lookup = false;  // ask the host for every mnemonic
};

class Host {
 public:
  virtual ~Host() = default;
  // The interpreter's str.lower() of a text that holds non-ASCII bytes.
  virtual std::string lower(std::string_view text) = 0;
  // Registry look-up when the map cannot answer (a registry that is no plain
  // dict); may run user code.
  virtual bool lookup(std::string_view lowered, Entry &e) = 0;
  // An object of a class that the core does not pack, built from the
  // statement's operand texts (runs user code).
  struct Made {
    Kind kind = Kind::instr;
    std::int64_t words = 0;
    std::string label;  // lower-cased label of a label object
    std::size_t id = 0;
  };
  virtual Made make(const Entry &e, Ops ops, std::int64_t line_index) = 0;
  // An object of a built-in class as the class's own construction made it
  // when the line was read (the core packed or deferred that statement).
  virtual std::size_t materialize(const Entry &e, Ops ops, std::int64_t line_index) = 0;
  // Called once every line has been read and the table written.
  virtual void read_done() = 0;
  // Bytes of an object made by `make` or `materialize` (runs user code).
  virtual void bytes_of_object(std::size_t id, std::string &out) = 0;
  // True when an instruction class, the metaclass or the registry changed
  // since the last call (user code ran); the host then re-reads the rows.
  virtual bool changed() = 0;
  // After a change: the registry map and the markers as they are now.
  virtual void reload(CompileInput &in, MnemonicMap &map) = 0;
  // Whether the core may still pack a statement of this entry's row.
  virtual bool row_usable(const Entry &e) = 0;
};

}  // namespace velmora::asmb
