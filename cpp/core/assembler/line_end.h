// The end of a line of program text, found 16 bytes at a time: the blanks
// that pad a line and the note after its last operand cost a few
// instructions per 16 bytes. The same search tells whether the line holds a
// carriage return (the reader drops those), so the text is read only once.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::asmb {

// The first line feed at or after p, or end; `carriage_return` is set when
// a carriage return stands before it (the search then stops early, at the
// carriage return, and returns null).
inline const char *line_end_of(const char *p, const char *end, bool &carriage_return) noexcept {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i ret = _mm_set1_epi8('\r');
  const auto hits = [&](__m128i v) { return _mm_or_si128(_mm_cmpeq_epi8(v, feed), _mm_cmpeq_epi8(v, ret)); };
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(hits(v)));
    if (m) {
      p += std::countr_zero(m);
      if (*p == '\n') return p;
      carriage_return = true;
      return nullptr;
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') return p;
    if (*p == '\r') {
      carriage_return = true;
      return nullptr;
    }
  }
  return end;
}

}  // namespace velmora::asmb
