// The program text of a translated sequence: how many machine words the
// assembler makes of each line, the hardware index of every line, and the
// lines padded to a common width with their index notes. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::translate {

// The words the assembler makes of one instruction text: 0 for a text that
// the assembler reads as a comment (no tokens, or a first token opening with
// "#") or as a label (first token opening with "."), else the word count of
// the mnemonic in the assembler's instruction table (1 for a mnemonic the
// table does not hold, which the assembler refuses anyway). A text holding
// line breaks counts every line it makes.
std::int64_t text_words(std::string_view text);

// The hardware index of every line: the words of all lines before it.
// False when the sum does not fit (never for a real program).
bool hardware_indices(std::span<const std::int64_t> words, std::vector<std::int64_t> &index);

// One line of the program: the instruction text (UTF-8) and its length in
// characters.
struct Line {
  std::string_view text;
  std::size_t chars = 0;
};

// Appends the lines joined by "\n": each text filled with blanks to `width`
// characters, then "# seq idx tag " and the line's note value in decimal.
void write_program(std::span<const Line> lines, std::span<const std::int64_t> notes, std::size_t width,
                   std::string &out);

// The same into a buffer of exactly program_size() bytes (texts of one byte
// per character).
std::size_t program_size(std::span<const Line> lines, std::span<const std::int64_t> notes, std::size_t width);
void write_program(std::span<const Line> lines, std::span<const std::int64_t> notes, std::size_t width, char *out);

}  // namespace velmora::translate
