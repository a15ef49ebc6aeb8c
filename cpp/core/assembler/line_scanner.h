// Line ends of program text, found 64 bytes at a time: each block of the
// text gets two bit masks once (line feeds, carriage returns), and the end
// of a line is read from them with a bit scan. The blanks that pad a line
// and the note after its last operand cost a few instructions per 64 bytes,
// and the one pass over the text also tells whether a line holds a carriage
// return (the reader drops those), so the text is read only once.
//
// The reader moves forward through the text; blocks it steps over are
// still checked for carriage returns. The last, partial block is copied
// into a buffer padded with line feeds, so nothing past the text is read.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::asmb {

class LineScanner {
 public:
  LineScanner(const char *begin, const char *end) noexcept
      : begin_(begin), end_(end), size_(static_cast<std::size_t>(end - begin)) {}

  // The next line feed at or after p, or end.
  const char *line_end(const char *p) noexcept {
    std::size_t off = static_cast<std::size_t>(p - begin_);
    while (off < size_) {
      const std::size_t block = off / kBlock;
      if (block != block_) load(block);
      const std::uint64_t m = lf_ >> (off % kBlock);
      if (m) {
        off += static_cast<std::size_t>(std::countr_zero(m));
        return off < size_ ? begin_ + off : end_;
      }
      off = (block + 1) * kBlock;
    }
    return end_;
  }

  // Whether a carriage return stands before `p` in the text scanned so far
  // (everything up to a line end this scanner returned has been scanned).
  bool carriage_return_before(const char *p) const noexcept {
    return first_cr_ < static_cast<std::size_t>(p - begin_);
  }

 private:
  static constexpr std::size_t kBlock = 64;
  static constexpr std::size_t kNone = ~std::size_t{0};

  void load(std::size_t block) {
    block_ = block;
    const std::size_t start = block * kBlock;
    if (start > checked_ && first_cr_ == kNone) {
      // blocks stepped over
      if (const void *cr = std::memchr(begin_ + checked_, '\r', start - checked_))
        first_cr_ = static_cast<std::size_t>(static_cast<const char *>(cr) - begin_);
    }
    std::uint64_t cr;
    if (size_ - start >= kBlock) {
      cr = masks(begin_ + start);
    } else {
      // the last block: the bytes past the text read as line feeds
      char tail[kBlock];
      std::memset(tail, '\n', kBlock);
      std::memcpy(tail, begin_ + start, size_ - start);
      cr = masks(tail);
    }
    if (cr && start >= checked_ && first_cr_ == kNone) first_cr_ = start + static_cast<std::size_t>(std::countr_zero(cr));
    if (start + kBlock > checked_) checked_ = start + kBlock;
  }

  // The line-feed mask of the 64 bytes at p (into lf_) and that of the
  // carriage returns (returned; rarely anything but 0).
  std::uint64_t masks(const char *p) noexcept {
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i ret = _mm_set1_epi8('\r');
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48));
    const auto bits = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m))); };
    lf_ = bits(_mm_cmpeq_epi8(v0, feed)) | bits(_mm_cmpeq_epi8(v1, feed)) << 16 |
          bits(_mm_cmpeq_epi8(v2, feed)) << 32 | bits(_mm_cmpeq_epi8(v3, feed)) << 48;
    const __m128i any_cr = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, ret), _mm_cmpeq_epi8(v1, ret)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v2, ret), _mm_cmpeq_epi8(v3, ret)));
    if (!_mm_movemask_epi8(any_cr)) return 0;
#endif
    std::uint64_t lf = 0, cr = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      lf |= static_cast<std::uint64_t>(p[i] == '\n') << i;
      cr |= static_cast<std::uint64_t>(p[i] == '\r') << i;
    }
    lf_ = lf;
    return cr;
  }

  const char *begin_;
  const char *end_;
  std::size_t size_;
  std::size_t block_ = kNone;  // block whose mask is in lf_
  std::uint64_t lf_ = 0;
  std::size_t checked_ = 0;      // the text before this offset is checked for carriage returns
  std::size_t first_cr_ = kNone;  // offset of the first carriage return found
};

}  // namespace velmora::asmb
