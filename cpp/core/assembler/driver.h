// The assembler's program driver: reads every line of a program (header
// first), writes the label and index table, and packs the statements of the
// built-in instructions from their descriptor rows. Instruction classes that
// the core does not know (user classes, modified classes) and values that
// only the interpreter can read are handed to a Host.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assembler/jump_table.h"
#include "core/assembler/pack.h"
#include "core/assembler/tables.h"

namespace velmora::asmb {

// An assembler fault: an AsmSyntaxError, or the interpreter's RuntimeError
// for the reserved mnemonics.
struct AsmError {
  bool runtime = false;
  std::string msg;
};

// Thrown by the core resolvers when only the interpreter can decide.
struct NeedSlow {};

// A registry entry: a usable built-in row (row >= 0) and the host's handle
// of the registered class.
struct Entry {
  int row = -1;
  int cls = -1;
};

// Lower-cased mnemonic -> entry, for one compile.
class MnemonicMap {
 public:
  void clear();
  void add(std::string_view key, Entry e);
  const Entry *find(std::string_view key) const;
  // Look-up of an ASCII token of up to 8 bytes, lower-cased on the way;
  // `ok` is false when the token is longer or not ASCII.
  const Entry *find_lower_short(std::string_view token, bool &ok) const;
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t packed = 0;  // key bytes, when at most 8
    std::size_t len = 0;
    std::string key;
    Entry e;
    bool used = false;
  };
  static std::uint64_t hash(std::string_view s) noexcept;
  static std::uint64_t hash_packed(std::uint64_t packed, std::size_t len) noexcept {
    std::uint64_t h = (packed ^ (len * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  void grow();
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

using Ops = std::span<const std::string_view>;

class Host {
 public:
  virtual ~Host() = default;
  // The interpreter's str.lower() of a text that holds non-ASCII bytes.
  virtual std::string lower(std::string_view text) = 0;
  // Registry look-up when the map cannot answer (a registry that is no plain dict).
  virtual bool lookup(std::string_view lowered, Entry &e) = 0;
  // An object of a class that the core does not pack.
  struct Made {
    Kind kind = Kind::instr;
    std::int64_t words = 0;
    std::string label;  // lower-cased label of a label object
    std::size_t id = 0;
  };
  virtual Made make(const Entry &e, std::string_view line, Ops ops,
                    std::int64_t line_index) = 0;
  // Called once every line has been read and the table written.
  virtual void read_done() = 0;
  // Bytes of an object made by `make`.
  virtual void bytes_of_object(std::size_t id, std::string &out) = 0;
  // Bytes of a built-in statement whose values only the interpreter can read.
  virtual void bytes_of_builtin(const Entry &e, Ops ops, std::int64_t line_index,
                                std::string &out) = 0;
};

struct CompileInput {
  std::string_view header;   // the header lines joined, with a final "\n"
  std::string_view program;  // the caller's text
  // a first token starting with any of these opens a comment / label line
  std::vector<std::string_view> comment_tags;
  std::vector<std::string_view> section_tags;
  std::int64_t header_len = 3;  // number of header lines, for "$n" targets
  bool generic_lookup = false;  // ask the host for every mnemonic
};

// Assembles a program; throws AsmError on the first fault, and passes on
// whatever the host throws. The result is the program's words.
std::string compile(const CompileInput &in, const MnemonicMap &map, JumpTable &table, Host &host);

// ---- pieces shared with the bindings ----

// Splits a line at blanks and commas.
void split_tokens(std::string_view line, std::vector<std::string_view> &out);
// "in line N: mnemonic op1, op2"
std::string statement_prefix(std::int64_t line_index, std::string_view mnemonic, Ops ops);
// " \n" + mnemonic + " [a], [b]"
std::string operand_count_detail(std::string_view mnemonic, const std::vector<const char *> &params);
// ASCII lower / upper case.
void ascii_lower(std::string_view in, std::string &out);
void ascii_upper(std::string_view in, std::string &out);

// Resolvers on texts, shared by both paths. Each returns true with the value,
// or false with the detail of the fault (the text after the statement
// prefix); NeedSlow is thrown where the interpreter must read the text.
bool resolve_register(std::string_view text, std::int64_t &out, std::string &detail);
bool resolve_event(std::string_view text, std::int64_t &out, std::string &detail);
bool resolve_value(std::string_view text, std::int64_t &out, std::string &detail);
bool resolve_cache(std::string_view text, std::int64_t &out, std::string &detail);
// `lowered` is the text lower-cased; `text` as written (for the message).
bool resolve_address(std::string_view text, std::string_view lowered, const JumpTable &table,
                     std::int64_t header_len, std::int64_t &out, std::string &detail);

inline constexpr const char *kNoActiveException = "No active exception to reraise";

}  // namespace velmora::asmb
