// The text of a queue listing: a JSON array of strings, one per line.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::brisq {

// Append one JSON string literal for the code points cps[0..n): quotes,
// backslashes and control characters escaped, everything beyond ASCII
// written as \uXXXX (a surrogate pair above U+FFFF).
void append_json_string(std::string &out, const std::uint32_t *cps, std::size_t n);

// Layout of the array around its items: "[" on its own line, each item on
// a line indented by four spaces, commas after all but the last, "]".
inline constexpr const char *kListingOpen = "[\n";
inline constexpr const char *kListingIndent = "    ";
inline constexpr const char *kListingClose = "]";

}  // namespace velmora::brisq
