#include "core/assembler/builtin_words.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/assembler/direct_pack.h"
#include "core/assembler/encode.h"
#include "core/assembler/numbers.h"
#include "core/assembler/pack.h"
#include "core/assembler/tables.h"
#include "core/assembler/tokens.h"

namespace velmora::asmb {

namespace {

// Per-row word layout for the core's packer: every built-in layout fills
// exactly one 64-bit word.
struct FastLayout {
  bool ok = false;
  int nfields = 0;
  struct F {
    i128 lo;                // least value
    unsigned __int128 span;  // greatest value - least value
    std::uint64_t mask;     // the field's bits
    int shift;
    char letter;
  } f[8];
};

const std::vector<FastLayout> &fast_layouts() {
  static const std::vector<FastLayout> *table = [] {
    auto *out = new std::vector<FastLayout>();
    for (const Row &r : rows()) {
      FastLayout l;
      LayoutField fields[8];
      l.ok = word_layout(r.eff_fmt, fields, l.nfields);
      for (int i = 0; l.ok && i < l.nfields; ++i) {
        const LayoutField &f = fields[i];
        l.f[i] = {f.lo, static_cast<unsigned __int128>(f.hi - f.lo), f.mask, f.shift, f.letter};
      }
      out->push_back(l);
    }
    return out;
  }();
  return *table;
}

// Field-list context of the core: operands straight from the line's tokens,
// constants from the row, 128-bit arithmetic (values beyond it go to the
// interpreter). With kThrows a fault throws (AsmError with the assembler's
// text, or NeedSlow); without, the first fault is kept in `stop` and the
// field list runs on with zeros, so that only the outcome is known (the
// statement's fault text is never put together).
template <bool kThrows>
struct FastCtx {
  using Int = i128;
  const Row &row;
  const Row *init;  // row of the operand-binding hook, or null
  const Token *ops;
  std::size_t nops;
  std::string_view line;
  std::int64_t line_index;
  const JumpTable &table;
  std::int64_t header_len;
  Host &host;
  std::size_t n = 0;
  PackOutcome stop = PackOutcome::packs;  // the first fault; `packs` while there is none
  std::string scratch;
  std::string detail;
  i128 fields[24];

  FastCtx(const Row &r, const Row *i, const Token *o, std::size_t no, std::string_view ln, std::int64_t li,
          const JumpTable &t, std::int64_t h, Host &hs)
      : row(r), init(i), ops(o), nops(no), line(ln), line_index(li), table(t), header_len(h), host(hs) {}

  // A fault of the statement, told by `detail`; 0 stands for the value.
  Int fail() {
    if constexpr (kThrows)
      throw AsmError{false, statement_prefix_of_line(line_index, row.eff_mnemonic, line) + detail};
    else
      return note(PackOutcome::refused);
  }
  // A text only the interpreter reads; 0 stands for the value.
  Int slow() {
    if constexpr (kThrows)
      throw NeedSlow{};
    else
      return note(PackOutcome::slow);
  }
  Int note(PackOutcome s) {
    if (stop == PackOutcome::packs) stop = s;
    return 0;
  }
  [[gnu::always_inline]] std::string_view text(Attr a) {
    const int src = row.attr_src[static_cast<int>(a)];
    if (src >= 0 && static_cast<std::size_t>(src) < nops && !(row.upper_mask >> src & 1u))
      return ops[static_cast<std::size_t>(src)].view();
    return other_text(src);
  }
  [[gnu::noinline]] std::string_view other_text(int src) {
    if (src >= 0 && static_cast<std::size_t>(src) < nops) {
      std::string_view t = ops[static_cast<std::size_t>(src)].view();
      if (!is_ascii(t)) {
        slow();
        return {};
      }
      ascii_upper(t, scratch);
      return scratch;
    }
    if (src <= -2 && init) return init->extras[static_cast<std::size_t>(-src - 2)].text;
    slow();  // attribute the hook does not set: the interpreter raises
    return {};
  }
  [[gnu::always_inline]] Int reg(Attr a) {
    std::string_view t = text(a);
    int id = register_id(t);
    if (id >= 0) return id;
    return bad_register(t);
  }
  [[gnu::noinline]] Int bad_register(std::string_view t) {
    std::int64_t v;
    resolve_register(t, v, detail);
    return fail();
  }
  [[gnu::always_inline]] Int val(Attr a) {
    const std::string_view t = text(a);
    std::int64_t v;
    if (read_plain_number(t, v)) [[likely]]
      return v;
    return other_value(t);
  }
  [[gnu::noinline]] Int other_value(std::string_view t) {
    std::int64_t v = 0;
    const Read r = resolve_value(t, v, detail);
    return read(r, v);
  }
  // The value read, or the fault that reading found.
  Int read(Read r, std::int64_t v) {
    switch (r) {
      case Read::ok:
        return v;
      case Read::slow:
        return slow();
      case Read::bad:
        break;
    }
    return fail();
  }
  Int cache(Attr a) {
    std::int64_t v = 0;
    const Read r = resolve_cache(text(a), v, detail);
    return read(r, v);
  }
  Int event(Attr a) {
    std::int64_t v;
    if (!resolve_event(text(a), v, detail)) return fail();
    return v;
  }
  Int addr(Attr a) {
    std::string_view t = text(a);
    std::string lowered;
    if (is_ascii(t))
      ascii_lower(t, lowered);
    else
      lowered = host.lower(t);
    std::int64_t v;
    if (!resolve_address(t, lowered, table, header_len, v, detail)) return fail();
    return v;
  }
  Int k(std::int64_t v) { return v; }
  Int cconst(Const c) {
    std::int64_t v = row.eff_const[static_cast<int>(c)];
    if (v < 0) return slow();
    return v;
  }
  static constexpr i128 kLimit = static_cast<i128>(1) << 120;
  Int check(i128 v) {
    if (v > kLimit || v < -kLimit) return slow();
    return v;
  }
  Int add(Int a, Int b) { return check(a + b); }
  Int mul(Int a, std::int64_t m) { return check(a * m); }
  Int band(Int a, std::uint64_t m) { return a & static_cast<i128>(m); }
  Int bor(Int a, Int b) { return a | b; }
  Int shl(Int a, int s) {
    if (a > (kLimit >> s) || a < -(kLimit >> s)) return slow();
    return a * (static_cast<i128>(1) << s);
  }
  Int shr(Int a, int s) { return a >> s; }
  bool byte_range(Int a) { return a >= 0 && a <= 255; }
  void emit(Int v) {
    if (n < sizeof(fields) / sizeof(fields[0])) fields[n] = v;
    ++n;
  }
  void pad() {
    std::int64_t zeros = (row.eff_abi_count - 1) * static_cast<std::int64_t>(row.eff_fmt.size());
    for (std::int64_t i = 0; i < zeros; ++i) emit(0);
  }
  void channel_error(const char *mn) {
    if constexpr (kThrows) {
      std::string s = "in line ";
      append_int(s, line_index);
      s += ": ";
      s += mn;
      s += " channel mask must be in [0x00, 0xff]";
      throw AsmError{false, std::move(s)};
    } else {
      note(PackOutcome::out_of_range);
    }
  }
  // The statement's fault of packing `desc` (a layout's refusal).
  PackOutcome refuse(const std::string &desc) {
    if constexpr (kThrows)
      throw AsmError{false, statement_prefix_of_line(line_index, row.eff_mnemonic, line) + " " + desc};
    else
      return desc.find("format requires") != std::string::npos ? PackOutcome::out_of_range : PackOutcome::refused;
  }
};

// Packs one statement to `dst` (room for kMaxStatementBytes), setting
// `made` to its byte count; with kThrows every fault throws, else the first
// one is returned.
template <bool kThrows>
PackOutcome pack_statement(std::size_t row_index, const Token *ops, std::size_t nops, std::string_view line,
                    std::int64_t line_index, const JumpTable &table, std::int64_t header_len, Host &host, char *dst,
                    std::size_t &made) {
  // the common statements straight from their operands; the rest below
  if (direct_packing())
    if ((made = direct_words(row_index, ops, nops, line.data(), table, header_len, dst))) return PackOutcome::packs;
  const std::vector<Row> &all = rows();
  const Row &row = all[row_index];
  const Row *init = row.init_row >= 0 ? &all[static_cast<std::size_t>(row.init_row)] : nullptr;
  FastCtx<kThrows> c(row, init, ops, nops, line, line_index, table, header_len, host);
  encode_fields(row.eff_enc, row.eff_fixed_op, c);
  if (c.stop != PackOutcome::packs) return c.stop;
  if (c.n > sizeof(c.fields) / sizeof(c.fields[0])) {
    c.slow();
    return c.stop;
  }
  const FastLayout &lay = fast_layouts()[row_index];
  const std::size_t words = static_cast<std::size_t>(row.eff_abi_count);
  if (lay.ok && words <= 3 && c.n == words * static_cast<std::size_t>(lay.nfields)) {
    std::size_t k = 0;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t acc = 0;
      for (int j = 0; j < lay.nfields; ++j, ++k) {
        const auto &f = lay.f[j];
        const i128 v = c.fields[k];
        if (static_cast<unsigned __int128>(v - f.lo) > f.span) return c.refuse(range_fault(f.letter));
        acc |= (static_cast<std::uint64_t>(v) & f.mask) << f.shift;
      }
      if constexpr (std::endian::native == std::endian::big) acc = __builtin_bswap64(acc);
      std::memcpy(dst + 8 * w, &acc, 8);  // little-endian
    }
    made = 8 * words;
    return PackOutcome::packs;
  }
  std::string out, desc;
  if (!pack_words(row.eff_fmt, row.eff_abi_count, c.fields, c.n, out, desc)) return c.refuse(desc);
  if (out.size() > kMaxStatementBytes) {
    c.slow();
    return c.stop;
  }
  std::memcpy(dst, out.data(), out.size());
  made = out.size();
  return PackOutcome::packs;
}

}  // namespace

std::size_t builtin_words(std::size_t row_index, const Token *ops, std::size_t nops, std::string_view line,
                          std::int64_t line_index, const JumpTable &table, std::int64_t header_len, Host &host,
                          char *dst) {
  std::size_t made = 0;
  pack_statement<true>(row_index, ops, nops, line, line_index, table, header_len, host, dst, made);
  return made;
}

PackOutcome builtin_outcome(std::size_t row_index, const Token *ops, std::size_t nops, std::string_view line,
                            const JumpTable &table, std::int64_t header_len, Host &host) {
  char dst[kMaxStatementBytes];
  std::size_t made = 0;
  return pack_statement<false>(row_index, ops, nops, line, 0, table, header_len, host, dst, made);
}

}  // namespace velmora::asmb
