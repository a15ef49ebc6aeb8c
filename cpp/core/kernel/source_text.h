// Text operations on a kernel's source: the dedent of a function's source
// text and the cut of one node's segment for error reports. Pure C++ over
// UTF-8 text (blanks and line ends are ASCII, so byte offsets are safe).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::kernel {

// The number of blanks (code point 32) at the very start of `source`; a tab
// or any other character ends the count.
std::size_t leading_blanks(std::string_view source);

// The dedented text: `source` without its first `count` characters (count =
// leading_blanks(source)), every line feed followed by exactly `count` blanks
// replaced by a lone line feed (scanning left to right without overlap).
// Lines with fewer blanks keep theirs, lines with more keep the surplus.
std::string remove_leading_blanks(std::string_view source);

// Position of a node as the parser gives it: 1-based lines, UTF-8 byte
// columns, end exclusive.
struct Span {
  std::int64_t lineno;
  std::int64_t col_offset;
  std::int64_t end_lineno;
  std::int64_t end_col_offset;
};

// The text of `source` that `span` covers, lines split at "\r\n", "\n" and
// "\r" (not at form feeds) and kept with their line ends in the middle of a
// multi-line segment. Empty optional when the span does not fit the text
// (a line or column outside it, an end before the start): the node was then
// not parsed from this text.
std::optional<std::string> source_segment(std::string_view source, const Span &span);

}  // namespace velmora::kernel
