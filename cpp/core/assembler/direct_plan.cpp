#include "core/assembler/direct_plan.h"

#include <bit>
#include <stdexcept>

#include "core/assembler/encode.h"
#include "core/assembler/numbers.h"
#include "core/assembler/pack.h"
#include "core/assembler/tables.h"

namespace velmora::asmb {

namespace {

// A symbolic field value: c + the sum of the terms.
struct Sym {
  struct Term {
    std::uint64_t mask;
    int op, shr, shl;
  };
  std::uint64_t c = 0;
  int n = 0;
  Term t[4];
};

using u128 = unsigned __int128;

// Bits a term can set (operand values fit 64 bits).
Sym constant(std::uint64_t c) {
  Sym s;
  s.c = c;
  return s;
}

u128 possible_bits(const Sym::Term &t) { return (static_cast<u128>(t.mask) >> t.shr) << t.shl; }

// Field-list context that records what each field is made of instead of
// computing it. Anything outside the simple forms marks the row unplanned.
struct Probe {
  using Int = Sym;
  const Row &row;
  const Row *init;
  WordPlan &plan;
  bool ok = true;
  std::vector<Sym> fields;

  Probe(const Row &r, const Row *i, WordPlan &p) : row(r), init(i), plan(p) {}

  Sym refuse() {
    ok = false;
    return Sym{};
  }
  Sym operand(Attr a, OperandKind kind) {
    const int src = row.attr_src[static_cast<int>(a)];
    if (src <= -2 && init) {
      // a fixed text the operand-binding hook stores: a constant
      const char *text = init->extras[static_cast<std::size_t>(-src - 2)].text;
      std::int64_t v;
      if (kind == OperandKind::number && read_plain_number(text, v)) return constant(static_cast<std::uint64_t>(v));
      if (kind == OperandKind::reg && (v = register_id(text)) >= 0) return constant(static_cast<std::uint64_t>(v));
      // a fixed jump target depends on the program: left to the general path
      return refuse();
    }
    if (src < 0 || static_cast<std::size_t>(src) >= kPlanOps) return refuse();
    OperandKind &k = plan.kind[src];
    if (k != OperandKind::unused && k != kind) return refuse();
    k = kind;
    if (src + 1 > plan.need) plan.need = static_cast<std::uint8_t>(src + 1);
    if (row.upper_mask >> src & 1u) plan.upper |= 1u << src;
    Sym s;
    s.n = 1;
    s.t[0] = {~std::uint64_t{0}, src, 0, 0};
    return s;
  }
  Sym reg(Attr a) { return operand(a, OperandKind::reg); }
  Sym val(Attr a) { return operand(a, OperandKind::number); }
  Sym cache(Attr) { return refuse(); }
  Sym event(Attr) { return refuse(); }
  Sym addr(Attr a) { return operand(a, OperandKind::address); }
  Sym k(std::int64_t v) { return v < 0 ? refuse() : constant(static_cast<std::uint64_t>(v)); }
  Sym cconst(Const c) { return k(row.eff_const[static_cast<int>(c)]); }
  Sym add(Sym a, const Sym &b) {
    if (a.n + b.n > 4 || __builtin_add_overflow(a.c, b.c, &a.c)) return refuse();
    for (int i = 0; i < b.n; ++i) a.t[a.n++] = b.t[i];
    return a;
  }
  Sym shl(Sym a, int s) {
    if (s < 0 || s >= 64 || (s > 0 && (a.c >> (64 - s)) != 0)) return refuse();
    a.c <<= s;
    for (int i = 0; i < a.n; ++i) {
      a.t[i].shl += s;
      if (a.t[i].shl >= 64) return refuse();
    }
    return a;
  }
  Sym mul(Sym a, std::int64_t m) {
    if (m <= 0 || !std::has_single_bit(static_cast<std::uint64_t>(m))) return refuse();
    return shl(a, std::countr_zero(static_cast<std::uint64_t>(m)));
  }
  Sym shr(Sym a, int s) {
    if (s < 0 || s >= 64) return refuse();
    if (a.n == 0) return constant(a.c >> s);
    if (a.n > 1 || a.c != 0) return refuse();  // a shifted sum may carry
    Sym::Term &t = a.t[0];
    if (t.shl >= s) {
      t.shl -= s;
    } else {
      t.shr += s - t.shl;
      t.shl = 0;
      if (t.shr >= 64) return refuse();
    }
    return a;
  }
  Sym band(Sym a, std::uint64_t m) {
    if (a.n == 0) return constant(a.c & m);
    if (a.n > 1 || a.c != 0) return refuse();  // masking a sum may cut a carry
    Sym::Term &t = a.t[0];
    // keep the operand bits that land on bits of m
    t.mask &= static_cast<std::uint64_t>((static_cast<u128>(m) >> t.shl) << t.shr);
    return a;
  }
  Sym bor(const Sym &a, const Sym &b) {
    // an or of parts with no bit in common is their sum
    u128 bits_a = a.c, bits_b = b.c;
    for (int i = 0; i < a.n; ++i) bits_a |= possible_bits(a.t[i]);
    for (int i = 0; i < b.n; ++i) bits_b |= possible_bits(b.t[i]);
    if (bits_a & bits_b) return refuse();
    return add(a, b);
  }
  bool byte_range(const Sym &a) {
    // only a plain operand is checked: the packer refuses it beyond 255
    if (a.n == 1 && a.c == 0 && a.t[0].mask == ~std::uint64_t{0} && a.t[0].shr == 0 && a.t[0].shl == 0)
      plan.byte_guard |= 1u << a.t[0].op;
    else if (a.n != 0 || a.c > 255)
      ok = false;
    return true;
  }
  void emit(const Sym &v) { fields.push_back(v); }
  void pad() {
    const std::int64_t zeros = (row.eff_abi_count - 1) * static_cast<std::int64_t>(row.eff_fmt.size());
    for (std::int64_t i = 0; i < zeros; ++i) emit(Sym{});
  }
  [[noreturn]] void channel_error(const char *) { throw std::logic_error("channel check while planning"); }
};

// Fills `plan` from the symbolic fields and the row's word layout; false
// when they do not fit the simple form.
bool place_fields(const Row &row, const std::vector<Sym> &fields, WordPlan &plan) {
  const std::size_t per_word = row.eff_fmt.size();
  if (row.eff_abi_count < 1 || row.eff_abi_count > 3 || per_word == 0) return false;
  const std::size_t words = static_cast<std::size_t>(row.eff_abi_count);
  if (fields.size() != words * per_word || fields.size() > sizeof(plan.fields) / sizeof(plan.fields[0])) return false;
  LayoutField layout[8];
  int nlayout = 0;
  if (!word_layout(row.eff_fmt, layout, nlayout)) return false;
  plan.words = static_cast<std::uint8_t>(words);
  std::size_t k = 0;
  for (std::size_t w = 0; w < words; ++w) {
    for (const LayoutField *lf = layout; lf != layout + nlayout; ++lf) {
      const int shift = lf->shift;
      const i128 hi = lf->hi;
      if (hi <= 0) return false;
      const Sym &f = fields[k++];
      // the general path reports a constant out of its field
      if (static_cast<i128>(f.c) > hi) return false;
      plan.base[w] |= f.c << shift;
      const std::uint64_t room = static_cast<std::uint64_t>(hi) - f.c;
      if (f.n == 1) {
        const Sym::Term &t = f.t[0];
        const std::uint64_t limit = room >> t.shl;
        // with limit 0 only x = 0 passes, whatever the shift
        const int at = limit ? shift + t.shl : 0;
        plan.singles[plan.nsingles++] = {t.mask, limit, static_cast<std::uint8_t>(t.op),
                                         static_cast<std::uint8_t>(t.shr), static_cast<std::uint8_t>(at)};
      } else if (f.n > 1) {
        if (plan.nterms + f.n > static_cast<int>(sizeof(plan.terms) / sizeof(plan.terms[0]))) return false;
        plan.fields[plan.nfields++] = {room, static_cast<std::uint8_t>(shift),
                                       plan.nterms, static_cast<std::uint8_t>(f.n)};
        for (int i = 0; i < f.n; ++i) {
          const Sym::Term &t = f.t[i];
          plan.terms[plan.nterms++] = {t.mask, ~std::uint64_t{0} >> t.shl, static_cast<std::uint8_t>(t.op),
                                       static_cast<std::uint8_t>(t.shr), static_cast<std::uint8_t>(t.shl)};
        }
      }
    }
    plan.singles_end[w] = plan.nsingles;
    plan.fields_end[w] = plan.nfields;
  }
  return true;
}

WordPlan plan_row(const std::vector<Row> &all, const Row &row) {
  WordPlan plan;
  if (row.kind != Kind::instr || row.nparams > kPlanOps) return plan;
  const Row *init = row.init_row >= 0 ? &all[static_cast<std::size_t>(row.init_row)] : nullptr;
  Probe probe(row, init, plan);
  encode_fields(row.eff_enc, row.eff_fixed_op, probe);
  if (!probe.ok) return WordPlan{};
  WordPlan placed = plan;
  if (!place_fields(row, probe.fields, placed)) return WordPlan{};
  placed.ok = true;
  return placed;
}

}  // namespace

const std::vector<WordPlan> &word_plans() {
  static const std::vector<WordPlan> *table = [] {
    auto *out = new std::vector<WordPlan>();
    const std::vector<Row> &all = rows();
    out->reserve(all.size());
    for (const Row &r : all) out->push_back(plan_row(all, r));
    return out;
  }();
  return *table;
}

}  // namespace velmora::asmb
