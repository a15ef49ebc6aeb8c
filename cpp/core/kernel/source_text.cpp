/*
 * Dedents source text and cuts out the part that a parser span covers. The dedent takes its width
 * from the blanks that open the text and rebuilds the rest in one scan. The cut splits the source
 * into views that keep their line ends, checks the span against them and copies the pieces into a
 * new string.
 */
#include "core/kernel/source_text.h"

#include <vector>

namespace velmora::kernel {

std::size_t leading_blanks(std::string_view source) {
  std::size_t n = 0;
  while (n < source.size() && source[n] == ' ') ++n;
  return n;
}

std::string remove_leading_blanks(std::string_view source) {
  const std::size_t count = leading_blanks(source);
  std::string_view rest = source.substr(count);
  if (count == 0) return std::string(rest);
  std::string out;
  out.reserve(rest.size());
  std::size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    out.push_back(c);
    ++i;
    if (c != '\n') continue;
    // A line feed followed by exactly `count` blanks loses those blanks; a
    // longer run keeps its surplus, a shorter one keeps all of its blanks.
    if (rest.size() - i >= count) {
      bool all = true;
      for (std::size_t k = 0; k < count; ++k)
        if (rest[i + k] != ' ') {
          all = false;
          break;
        }
      // Resuming after the removed blanks lets a surplus be copied as ordinary text: with count 4,
      // six blanks after a line feed become two.
      if (all) i += count;
    }
  }
  return out;
}

namespace {

// Lines of `source` with their line ends, split where the interpreter's
// source-segment cut splits them.
std::vector<std::string_view> split_lines(std::string_view source) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '\r' || c == '\n') {
      std::size_t end = i + 1;
      if (c == '\r' && end < source.size() && source[end] == '\n') ++end;
      lines.push_back(source.substr(start, end - start));
      start = i = end;
      continue;
    }
    ++i;
  }
  // A last line without a line end still counts, while text that ends in a line end gets no empty
  // line after it.
  if (start < source.size()) lines.push_back(source.substr(start));
  return lines;
}

}  // namespace

std::optional<std::string> source_segment(std::string_view source, const Span &span) {
  if (span.lineno < 1 || span.end_lineno < span.lineno || span.col_offset < 0 || span.end_col_offset < 0)
    return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(source);
  const auto nlines = static_cast<std::int64_t>(lines.size());
  if (span.end_lineno > nlines) return std::nullopt;
  const std::string_view first = lines[static_cast<std::size_t>(span.lineno - 1)];
  const std::string_view last = lines[static_cast<std::size_t>(span.end_lineno - 1)];
  // The check above has ruled out negative columns, so these casts cannot wrap.
  const auto col = static_cast<std::uint64_t>(span.col_offset);
  const auto end_col = static_cast<std::uint64_t>(span.end_col_offset);
  if (span.lineno == span.end_lineno) {
    if (end_col < col || end_col > first.size()) return std::nullopt;
    return std::string(first.substr(col, end_col - col));
  }
  if (col > first.size() || end_col > last.size()) return std::nullopt;
  std::string out(first.substr(col));
  for (std::int64_t l = span.lineno; l < span.end_lineno - 1; ++l) out.append(lines[static_cast<std::size_t>(l)]);
  out.append(last.substr(0, end_col));
  return out;
}

}  // namespace velmora::kernel
