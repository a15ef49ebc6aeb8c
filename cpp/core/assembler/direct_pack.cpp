#include "core/assembler/direct_pack.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/assembler/direct_plan.h"
#include "core/assembler/numbers.h"
#include "core/assembler/tables.h"

namespace velmora::asmb {

namespace {

std::atomic<bool> g_direct{true};

// True when the text has a lower-case ASCII letter (an operand stored
// upper-cased would then read differently from its text).
bool has_lower(std::string_view t) noexcept {
  for (char c : t)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

// The digits of the k bytes (1 <= k <= 8) that end at `end`, read with one
// 8-byte load of the line: the bytes before them count as zeros.
inline bool digits_ending_at(const char *end, std::size_t k, std::uint64_t &out) noexcept {
  const std::uint64_t before = (~std::uint64_t{0} >> (8 * k - 1)) >> 1;  // the low 8 - k bytes
  const std::uint64_t x = detail::load8(end - 8);
  return detail::eight_decimal_word((x & ~before) | (0x3030303030303030ull & before), out);
}

// read_plain_number's value of an operand. Decimal operands of up to 16
// digits, the most common ones, are read with whole-word loads of the text
// that ends with them (the mnemonic stands before them in the line), so no
// loop runs over their digits and no branch depends on their length.
inline bool operand_number(const Token &t, const char *line_begin, std::uint64_t &out) noexcept {
  const char *end = t.p + t.n;
  const auto room = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) -
                                             reinterpret_cast<std::uintptr_t>(line_begin));
  if (t.n - 1 < 8 && room >= 8) {
    if (digits_ending_at(end, t.n, out)) return true;
  } else if (t.n - 1 < 16 && room >= 16) {
    std::uint64_t high, low;
    if (digits_ending_at(end - 8, t.n - 8, high) && digits_ending_at(end, 8, low)) {
      out = high * 100000000 + low;
      return true;
    }
  }
  std::int64_t v;
  if (!read_plain_number(t.view(), v)) return false;
  out = static_cast<std::uint64_t>(v);
  return true;
}

// The word of a jump target that the general path would read the same way:
// "$n" or a label whose text lower-cases to itself.
bool operand_address(std::string_view t, const JumpTable &table, std::int64_t header_len,
                     std::uint64_t &out) {
  if (t.empty() || (t[0] != '$' && t[0] != '.')) return false;
  for (char c : t)
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
  std::int64_t word;
  if (!table.resolve(t, header_len, word) || word < 0) return false;
  out = static_cast<std::uint64_t>(word);
  return true;
}

}  // namespace

bool direct_planned(std::size_t row_index) noexcept {
  const std::vector<WordPlan> &plans = word_plans();
  return row_index < plans.size() && plans[row_index].ok;
}

void set_direct_packing(bool on) noexcept { g_direct.store(on, std::memory_order_relaxed); }
bool direct_packing() noexcept { return g_direct.load(std::memory_order_relaxed); }

std::size_t direct_words(std::size_t row_index, const Token *ops, std::size_t nops, const char *line_begin,
                         const JumpTable &table, std::int64_t header_len, char *dst) {
  static const WordPlan *const plans = word_plans().data();
  const WordPlan &p = plans[row_index];
  if (!p.ok || nops < p.need) return 0;
  // every operand read once
  std::uint64_t v[kPlanOps];
  for (std::size_t i = 0; i < p.need; ++i) {
    const std::string_view t = ops[i].view();
    switch (p.kind[i]) {
      case OperandKind::unused:
        break;
      case OperandKind::number:
        if (!operand_number(ops[i], line_begin, v[i])) return 0;
        if ((p.upper >> i & 1u) && has_lower(t)) return 0;
        break;
      case OperandKind::reg: {
        // register names hold no lower-case letter: upper-casing keeps them
        const int id = register_id(t);
        if (id < 0) return 0;
        v[i] = static_cast<std::uint64_t>(id);
        break;
      }
      case OperandKind::address:
        if (!operand_address(t, table, header_len, v[i])) return 0;
        break;
    }
  }
  for (std::uint32_t g = p.byte_guard; g; g &= g - 1)
    if (v[std::countr_zero(g)] > 255) return 0;
  // every field stays inside its bits, so adding it to the word's constants
  // places it
  std::size_t ks = 0, kf = 0;
  for (std::size_t w = 0; w < p.words; ++w) {
    std::uint64_t acc = p.base[w];
    for (; ks < p.singles_end[w]; ++ks) {
      const PlanSingle &s = p.singles[ks];
      const std::uint64_t x = (v[s.op] & s.mask) >> s.shr;
      if (x > s.limit) return 0;
      acc += x << s.at;
    }
    for (; kf < p.fields_end[w]; ++kf) {
      const PlanField &f = p.fields[kf];
      std::uint64_t sum = 0;
      for (std::size_t j = f.first; j < static_cast<std::size_t>(f.first) + f.nterms; ++j) {
        const PlanTerm &t = p.terms[j];
        const std::uint64_t x = (v[t.op] & t.mask) >> t.shr;
        if (x > t.limit || __builtin_add_overflow(sum, x << t.shl, &sum)) return 0;
      }
      if (sum > f.room) return 0;
      acc += sum << f.shift;
    }
    if constexpr (std::endian::native == std::endian::big) acc = __builtin_bswap64(acc);
    std::memcpy(dst + 8 * w, &acc, 8);  // little-endian
  }
  return 8 * static_cast<std::size_t>(p.words);
}

}  // namespace velmora::asmb
