/*
 * Works out the size and position of each program line in machine words, then prints the lines
 * with their notes. The word counts from text_words() are what hardware_indices() sums up.
 * Printing has two forms: one appends to a string and pads by character count, the other fills a
 * raw buffer sized beforehand by program_size() and pads by byte count.
 */
#include "core/translate/program.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/assembler/tables.h"
#include "core/numeric.h"

namespace velmora::translate {

namespace {

// Lower-cased mnemonic -> words, from the assembler's own instruction table
// (the keys view the table's strings, which live for the process).
constexpr std::size_t kLongestMnemonic = 16;
const std::unordered_map<std::string_view, std::int64_t> &word_table() {
  static const auto *table = [] {
    auto *t = new std::unordered_map<std::string_view, std::int64_t>();
    // Leaving out longer keys loses nothing, because line_words() answers 1 for such a token
    // before it looks here. If a key occurs twice, the later row wins.
    for (const auto &row : asmb::rows())
      if (row.kind == asmb::Kind::instr && row.key.size() <= kLongestMnemonic) (*t)[row.key] = row.eff_abi_count;
    return t;
  }();
  return *table;
}

// Words of one line without line breaks ("\r" already taken out).
std::int64_t line_words(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == ',')) ++i;
  if (i == line.size()) return 0;
  std::size_t j = i;
  while (j < line.size() && line[j] != ' ' && line[j] != ',') ++j;
  const std::string_view token = line.substr(i, j - i);
  if (token[0] == '#' || token[0] == '.') return 0;
  // This must come before the copy below, which has room for kLongestMnemonic characters.
  if (token.size() > kLongestMnemonic) return 1;
  char lowered[kLongestMnemonic];
  for (std::size_t k = 0; k < token.size(); ++k) {
    const char c = token[k];
    lowered[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const auto &table = word_table();
  auto it = table.find(std::string_view(lowered, token.size()));
  return it == table.end() ? 1 : it->second;
}

}  // namespace

std::int64_t text_words(std::string_view text) {
  // The copy is made only for texts with line breaks. A "\r" is removed, not turned into a break,
  // so the text on its two sides joins up. A closing "\n" leaves an empty last piece, which counts
  // 0.
  if (text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
      if (c != '\r') clean.push_back(c);
    std::int64_t words = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = clean.find('\n', start);
      words += line_words(std::string_view(clean).substr(start, end == std::string::npos ? std::string::npos
                                                                                            : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return words;
  }
  return line_words(text);
}

bool hardware_indices(std::span<const std::int64_t> words, std::vector<std::int64_t> &index) {
  index.resize(words.size());
  std::int64_t next = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    index[i] = next;
    // Words 1, 0, 2 give the indices 0, 1, 1: a line of no words shares its index with the line
    // after it. The overflow test comes before the sum, as signed overflow is undefined. After a
    // false return, index is only partly filled.
    if (words[i] < 0 || next > INT64_MAX - words[i]) return false;
    next += words[i];
  }
  return true;
}

void write_program(std::span<const Line> lines, std::span<const std::int64_t> notes, std::size_t width,
                   std::string &out) {
  static constexpr std::string_view kNote = "# seq idx tag ";
  std::size_t total = 0;
  // The 21 covers the line break and the longest 64-bit decimal, 20 characters with its sign.
  for (const Line &l : lines) total += l.text.size() + (width > l.chars ? width - l.chars : 0) + kNote.size() + 21;
  out.reserve(out.size() + total);
  char buf[24];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i].text);
    if (width > lines[i].chars) out.append(width - lines[i].chars, ' ');
    out.append(kNote);
    out.append(buf, num::format_int(notes[i], buf));
  }
}

namespace {
// The length of format_int's text of v, counted without writing it.
std::size_t decimal_size(std::int64_t v) {
  // Negating in unsigned arithmetic also works for the smallest int64, whose positive value does
  // not fit the signed type.
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::size_t n = v < 0 ? 2 : 1;
  while (u >= 10) {
    u /= 10;
    ++n;
  }
  return n;
}
}  // namespace

// Must agree byte for byte with the buffer form of write_program() below. For one line "nop" with
// width 8 and note 12 it gives 8 + 14 + 2 = 24. A text longer than width is not cut.
std::size_t program_size(std::span<const Line> lines, std::span<const std::int64_t> notes, std::size_t width) {
  static constexpr std::size_t kNote = 14;  // "# seq idx tag "
  std::size_t total = lines.empty() ? 0 : lines.size() - 1;
  for (std::size_t i = 0; i < lines.size(); ++i)
    total += std::max(lines[i].text.size(), width) + kNote + decimal_size(notes[i]);
  return total;
}

void write_program(std::span<const Line> lines, std::span<const std::int64_t> notes, std::size_t width, char *out) {
  static constexpr std::string_view kNote = "# seq idx tag ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) *out++ = '\n';
    const std::string_view t = lines[i].text;
    std::memcpy(out, t.data(), t.size());
    out += t.size();
    if (width > t.size()) {
      std::memset(out, ' ', width - t.size());
      out += width - t.size();
    }
    std::memcpy(out, kNote.data(), kNote.size());
    out += kNote.size();
    out += num::format_int(notes[i], out);
  }
}

}  // namespace velmora::translate
