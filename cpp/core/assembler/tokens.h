// Lines and tokens of assembly text: a line ends at a line feed; tokens are
// separated by blanks and commas (a comma counts as a blank). Tokens are
// read in place, as views into the text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::asmb {

namespace detail {
// 1 for the separators (blank, comma), 0 for token bytes
struct SeparatorTable {
  unsigned char sep[256] = {};
  constexpr SeparatorTable() {
    sep[static_cast<unsigned char>(' ')] = 1;
    sep[static_cast<unsigned char>(',')] = 1;
  }
};
inline constexpr SeparatorTable kSeparators{};
}  // namespace detail

inline bool is_separator(char c) noexcept { return detail::kSeparators.sep[static_cast<unsigned char>(c)] != 0; }

// First byte at or after p that is no separator (or end).
inline const char *skip_separators(const char *p, const char *end) noexcept {
  while (p < end && is_separator(*p)) ++p;
  return p;
}

// End of the token that starts at p.
inline const char *token_end(const char *p, const char *end) noexcept {
  while (p < end && !is_separator(*p)) ++p;
  return p;
}

// A token in place. Trivial, so that an array of them costs nothing to set up.
struct Token {
  const char *p;
  std::size_t n;
  std::string_view view() const noexcept { return {p, n}; }
};

// Reads up to `max` tokens from [p, end) into out; returns how many.
inline std::size_t read_tokens(const char *p, const char *end, Token *out, std::size_t max) noexcept {
  std::size_t n = 0;
  while (n < max) {
    p = skip_separators(p, end);
    if (p == end) break;
    const char *e = token_end(p, end);
    out[n++] = Token{p, static_cast<std::size_t>(e - p)};
    p = e;
  }
  return n;
}

// ---- the same in program text, where a line feed ends a token and its line

namespace detail {
// 0 token bytes, 1 separators, 2 the line feed
struct ProgramTable {
  unsigned char cls[256] = {};
  constexpr ProgramTable() {
    cls[static_cast<unsigned char>(' ')] = 1;
    cls[static_cast<unsigned char>(',')] = 1;
    cls[static_cast<unsigned char>('\n')] = 2;
  }
};
inline constexpr ProgramTable kProgram{};
inline unsigned byte_class(char c) noexcept { return kProgram.cls[static_cast<unsigned char>(c)]; }
}  // namespace detail

// The next line feed at or after p, or end.
inline const char *line_end(const char *p, const char *end) noexcept {
  // the line feed often follows the last operand closely
  for (int i = 0; i < 8 && p < end; ++i, ++p)
    if (*p == '\n') return p;
  if (p == end) return end;
  const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  return nl ? static_cast<const char *>(nl) : end;
}

// First byte at or after p that is no separator: a token's first byte, the
// line feed, or end.
inline const char *skip_to_token(const char *p, const char *end) noexcept {
  while (p < end && detail::byte_class(*p) == 1) ++p;
  return p;
}

// End of the token that starts at p (a separator, the line feed, or end).
inline const char *token_stop(const char *p, const char *end) noexcept {
  while (p < end && detail::byte_class(*p) == 0) ++p;
  return p;
}

// Reads up to `max` tokens of the line from p on into out; p is left after
// the last token read. Returns how many were read.
inline std::size_t read_line_tokens(const char *&p, const char *end, Token *out, std::size_t max) noexcept {
  std::size_t n = 0;
  while (n < max) {
    const char *s = skip_to_token(p, end);
    if (s == end || *s == '\n') {
      p = s;
      break;
    }
    const char *e = token_stop(s, end);
    out[n++] = Token{s, static_cast<std::size_t>(e - s)};
    p = e;
  }
  return n;
}

// Splits a line (no line feed in it) into all its tokens.
void split_tokens(std::string_view line, std::vector<std::string_view> &out);

// ASCII lower / upper case.
void ascii_lower(std::string_view in, std::string &out);
void ascii_upper(std::string_view in, std::string &out);

// True when `s` begins with `tag` (an empty tag begins every text).
inline bool starts_with(std::string_view s, std::string_view tag) noexcept {
  return s.size() >= tag.size() && s.compare(0, tag.size(), tag) == 0;
}

}  // namespace velmora::asmb
