// Tokens of assembly text: tokens are separated by blanks and commas (a
// comma counts as a blank) and read in place, as views into the text.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ---- the same in program text whose line ends are known: the token scan
// may look at the text past the line (up to `end`), 16 bytes at a time

// End of the token that starts at p in the line [.., eol) of a text that
// ends at `end`: a separator, or eol.
inline const char *token_end_in_line(const char *p, const char *eol, const char *end) noexcept {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i comma = _mm_set1_epi8(',');
  while (end - p >= 16 && p < eol) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, comma))));
    if (m) {
      p += std::countr_zero(m);
      return p < eol ? p : eol;
    }
    p += 16;
  }
  if (p >= eol) return eol;
#else
  (void)end;
#endif
  return token_end(p, eol);
}

// Reads up to `max` tokens of the line [p, eol) (a text that ends at `end`)
// into out; returns how many.
inline std::size_t read_line_tokens(const char *p, const char *eol, const char *end, Token *out,
                                    std::size_t max) noexcept {
  std::size_t n = 0;
  while (n < max) {
    p = skip_separators(p, eol);
    if (p == eol) break;
    const char *e = token_end_in_line(p, eol, end);
    out[n++] = Token{p, static_cast<std::size_t>(e - p)};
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
