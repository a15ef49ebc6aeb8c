// The assembler's program driver on text, with the built-in instruction
// table as the registry and a host that has no classes of its own: header,
// comments, sections, labels, jumps, words and the first fault.
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "core/assembler/driver.h"

using namespace velmora::asmb;

namespace {

// Every built-in class, registered under its key; nothing else.
class TableHost : public Host {
 public:
  int reads = 0;
  std::string lower(std::string_view text) override {
    std::string s(text);
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // Finds nothing, so a mnemonic can be known only through the map that assemble fills.
  bool lookup(std::string_view, Entry &) override { return false; }
  // Built-in rows are expected to be packed without the host; a call here throws std::logic_error,
  // which assemble doesn't catch, so the case fails.
  Made make(const Entry &, Ops, std::int64_t) override { throw std::logic_error("a built-in row was not packed"); }
  std::size_t materialize(const Entry &, Ops, std::int64_t) override {
    throw std::logic_error("a built-in row was not packed");
  }
  void read_done() override { ++reads; }
  void bytes_of_object(std::size_t, std::string &) override { throw std::logic_error("no objects here"); }
  bool changed() override { return false; }
  void reload(CompileInput &, MnemonicMap &) override {}
  bool row_usable(const Entry &) override { return true; }
};

struct Result {
  std::string hex;  // the words, as hexadecimal text
  std::string error;
  JumpTable table;
  int reads = 0;
};

Result assemble(std::string_view program) {
  static const std::vector<std::string_view> comment = {"#"}, section = {"."};
  CompileInput in;
  // Three header lines give three words, matching header_len below, so the program's first word is
  // number 3.
  in.header = "caps 1 %PCD\ncaps 2 %PDL\ncaps 4 %PAL\n";
  in.program = program;
  in.comment_tags = comment;
  in.section_tags = section;
  in.header_len = 3;
  MnemonicMap map;
  const auto &rows = velmora::asmb::rows();
  for (std::size_t i = 0; i < rows.size(); ++i) map.add(rows[i].key, Entry{static_cast<int>(i), static_cast<int>(i)});
  TableHost host;
  Result r;
  try {
    // The words are appended in the order they are handed over, whether they come in one piece or
    // several.
    compile(in, map, r.table, host, [&](std::string_view words) {
      static const char *const kHex = "0123456789abcdef";
      // The unsigned type keeps bytes from 0x80 up from giving a negative index: 0xff becomes
      // "ff".
      for (unsigned char c : words) {
        r.hex.push_back(kHex[c >> 4]);
        r.hex.push_back(kHex[c & 15]);
      }
    });
  } catch (const AsmError &e) {
    // Only the assembler's own faults become a result; anything else reaches the runner as an
    // unexpected exception.
    r.error = e.msg;
  }
  r.reads = host.reads;
  return r;
}

// Each word is 8 bytes, so 16 digits, and every program's output starts with these three.
const std::string kHeaderWords = "0000000001000980" "0000000002000a80" "0000000004000b80";

}  // namespace

CORE_TEST("assembler.driver_packs_a_program_from_its_text") {
  struct Row {
    const char *program;
    std::string words;  // after the header's
  };
  // Jump targets show in the words. With "jali .end", nop is word 3, movi 4 and jali 5, so the
  // label names word 6, the stop, and the jump holds 06. "jali $1" names statement 1 of the
  // program, which is word 3 + 1 = 4. Blank lines, comments and labels give no word.
  const Row rows[] = {
      {"", ""},
      {"nop", "0000000000000000"},
      {"NOP\r\n\n   \n# a comment\n.section", "0000000000000000"},
      {"movi %A0 5\nstop", "0500000000000001" "00000000000000ff"},
      {"nop\nmovi %A0 5\n# a comment\njali .end\n.end\nstop",
       "0000000000000000" "0500000000000001" "0000000006000020" "00000000000000ff"},
      {"jali $1\nnop", "0000000004000020" "0000000000000000"},  // "$n": the program's statement n
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::string("program ") + row.program);
    const Result r = assemble(row.program);
    CHECK_EQ(r.error, std::string());
    CHECK_EQ(r.hex, kHeaderWords + row.words);
    CHECK_EQ(r.reads, 1);
  }
}

CORE_TEST("assembler.driver_writes_the_label_and_index_table") {
  const Result r = assemble("nop\n.Loop\nmovi %A0 5\njali .loop");
  std::int64_t v = -1;
  // The label was written ".Loop" but is found in lower case; it names word 4, after three header
  // words and the nop.
  CHECK(r.table.get(".loop", v));
  CHECK_EQ(v, std::int64_t{4});
  // The table's own "$n" keys count from the header's first word: three header words and three
  // statements give "$0" to "$5", each holding its own number.
  CHECK(r.table.get("$0", v) && v == 0);
  CHECK(r.table.get("$5", v) && v == 5);
  CHECK(!r.table.get("$6", v));
  // The last 16 digits are the jump's word, holding the 4 that the label stands for.
  CHECK_EQ(r.hex.substr(r.hex.size() - 16), std::string("0000000004000020"));
}

CORE_TEST("assembler.driver_stops_at_the_first_fault_with_its_line") {
  struct Row {
    const char *program, *error;
  };
  const Row rows[] = {
      {"nop\nbogus 1", "in line 4: bogus 1 \nbogus con`t be found"},
      {"jali .nowhere", "in line 3: jali .nowhere \nabi addr .nowhere con`t be format"},
      {"nop\nbogus\njali .nowhere", "in line 4: bogus \nbogus con`t be found"},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::string("program ") + row.program);
    const Result r = assemble(row.program);
    // The whole message is compared, including the space that follows the echoed statement.
    CHECK_EQ(r.error, std::string(row.error));
  }
}
