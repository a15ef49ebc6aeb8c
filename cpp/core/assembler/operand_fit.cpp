#include "core/assembler/operand_fit.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/assembler/builtin_words.h"
#include "core/assembler/encode.h"
#include "core/assembler/host.h"
#include "core/assembler/jump_table.h"
#include "core/assembler/numbers.h"
#include "core/assembler/operands.h"
#include "core/assembler/pack.h"
#include "core/assembler/tables.h"
#include "core/assembler/tokens.h"
#include "core/numeric.h"

namespace velmora::asmb {

namespace {

// The bits an instruction keeps of an operand that its field list cuts to
// its low bits (or that must not be negative): a value outside these is
// refused as one outside its field is.
struct Kept {
  const char *mnemonic, *name;
  std::int64_t lo, hi;
};
constexpr Kept kKept[] = {
    {"witi", "num", 0, INT64_MAX},            // a wait is never negative
    {"plyi", "phase", 0, 0xFFFF},              // shares its word with the length
    {"plyic", "phase", 0, 0xFFFF},
    {"gtsi", "shot_num", 0, 0xFFFFFFFFLL},
    {"gtsi", "period", 0, 0xFFFF},
    {"gtsi", "delay", 0, 0xFFFF},
    {"gtsi", "trig_width", 0, 0xFFFF},
    {"plyiddr", "mode", 0, 3},
    {"plyiddr", "fifo", 0, 3},
    {"plyiddr", "has_load", 0, 1},
    {"plyiddr", "trig_source", 0, 1},
    {"lodiddr", "fifo", 0, 3},
    {"fmsi", "dds_id", 0, 0xFFFFFFFFLL},
    {"fmai", "dds_id", 0, 0xFFFFFFFFLL},
    {"capi", "mode", 0, 15},
    {"capij", "mode", 0, 15},
    {"cap", "mode", 0, 15},
    {"capj", "mode", 0, 15},
    {"ctrd", "value", 0, 15},
    {"ctsto", "value", 0, 15},
};

// A built-in row whose statements the core packs, with its operands that
// keep fewer bits than their fields hold.
struct Packable {
  std::size_t row;
  std::vector<std::pair<std::size_t, const Kept *>> kept;
};

// The packable rows by mnemonic.
const std::unordered_map<std::string, Packable> &packable_rows() {
  static const auto *map = [] {
    auto *m = new std::unordered_map<std::string, Packable>();
    const std::vector<Row> &all = rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Row &r = all[i];
      if (r.kind != Kind::instr || r.raw_row < 0 || r.init_row < 0) continue;
      const Row &init = all[static_cast<std::size_t>(r.init_row)];
      if (init.init_kind != InitKind::store) continue;
      Packable p{i, {}};
      for (std::size_t k = 0; k < init.params.size(); ++k)
        for (const Kept &x : kKept)
          if (r.key == x.mnemonic && std::string_view(init.params[k]) == x.name) p.kept.emplace_back(k, &x);
      m->emplace(r.key, std::move(p));
    }
    return m;
  }();
  return *map;
}

// A host for packing one statement of a built-in class from its texts: the
// packing asks it nothing but lower-casing.
class TextHost final : public Host {
 public:
  std::string lower(std::string_view text) override {
    std::string out;
    ascii_lower(text, out);
    return out;
  }
  bool lookup(std::string_view, Entry &) override { throw NeedSlow{}; }
  Made make(const Entry &, Ops, std::int64_t) override { throw NeedSlow{}; }
  std::size_t materialize(const Entry &, Ops, std::int64_t) override { throw NeedSlow{}; }
  void read_done() override {}
  void bytes_of_object(std::size_t, std::string &) override { throw NeedSlow{}; }
  bool changed() override { return false; }
  void reload(CompileInput &, MnemonicMap &) override {}
  bool row_usable(const Entry &) override { return true; }
};

enum class Packed { ok, out_of_range, refused, slow };

// Packs one statement of row `row` whose operands are `ops` (views into
// `line`) alone; jump targets stand for the first word. Takes no exception:
// the packing tells its outcome.
Packed pack_tokens(std::size_t row, std::string_view line, const Token *ops, std::size_t n) {
  JumpTable table;
  for (std::size_t k = 0; k < n; ++k) {
    if (ops[k].n == 0 || (ops[k].p[0] != '$' && ops[k].p[0] != '.')) continue;
    std::string lowered;
    ascii_lower(ops[k].view(), lowered);
    table.set(lowered, 0);
  }
  TextHost host;
  switch (builtin_outcome(row, ops, n, line, table, 3, host)) {
    case PackOutcome::packs:
      return Packed::ok;
    case PackOutcome::out_of_range:
      return Packed::out_of_range;
    case PackOutcome::refused:
      return Packed::refused;
    case PackOutcome::slow:
      break;
  }
  return Packed::slow;
}

// The same for the statement `mnemonic ops...`.
Packed try_pack(std::size_t row, std::string_view mnemonic, const std::vector<std::string> &ops) {
  std::string line(mnemonic);
  std::vector<std::size_t> at;
  for (const std::string &op : ops) {
    line += ' ';
    at.push_back(line.size());
    line += op;
  }
  std::vector<Token> tokens;
  for (std::size_t k = 0; k < ops.size(); ++k) tokens.push_back(Token{line.data() + at[k], ops[k].size()});
  return pack_tokens(row, line, tokens.data(), tokens.size());
}

// The values operand k may take, the others as they are: the run of values
// around 0 that pack (0 itself packs). Bounds are searched in 128-bit
// arithmetic, so no step overflows.
void range_at(std::size_t row, std::string_view mnemonic, std::vector<std::string> ops, std::size_t k,
              std::int64_t &lo, std::int64_t &hi) {
  auto packs = [&](i128 v) {
    ops[k] = num::int_str(static_cast<std::int64_t>(v));
    return try_pack(row, mnemonic, ops) == Packed::ok;
  };
  // the last value that packs from 0 towards `end`
  auto edge = [&](i128 end) {
    if (packs(end)) return end;
    i128 good = 0, bad = end;
    while (good - bad > 1 || bad - good > 1) {
      const i128 mid = good + (bad - good) / 2;
      (packs(mid) ? good : bad) = mid;
    }
    return good;
  };
  hi = static_cast<std::int64_t>(edge(INT64_MAX));
  lo = static_cast<std::int64_t>(edge(INT64_MIN));
}

// An operand written as an integer beyond 64 bits (no field holds it): decimal
// digits, or the digits of a "0b", "0o" or "0x" prefix (a frame mask of a
// frame number 64 or more is such a binary text).
bool beyond_64_bits(std::string_view t) {
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  const int base = number_base(t.substr(i));
  if (base != 10) i += 2;
  if (i >= t.size() || (base == 10 && t.size() - i < 19)) return false;
  for (std::size_t j = i; j < t.size(); ++j) {
    const char c = t[j];
    const bool digit = (c >= '0' && c <= '9' && c - '0' < base) ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit && !(c == '_' && base != 10)) return false;
  }
  std::int64_t v = 0;
  return parse_number(t, v) == NumStatus::slow;
}

bool read_int(std::string_view text, std::int64_t &v) {
  std::string detail;
  return !text.empty() && text[0] != '!' && resolve_value(text, v, detail) == Read::ok;
}

// The kind of operand a row's field list reads in each place: the field list
// run with resolvers that note what they are asked for.
struct KindCtx {
  using Int = std::int64_t;
  const Row &row;
  std::vector<Misfit> kinds;  // per operand
  std::vector<bool> cached;   // per operand: a cache address ("&n"), left to the assembler

  void note(Attr a, Misfit m, bool is_cache = false) {
    const int src = row.attr_src[static_cast<int>(a)];
    if (src < 0 || static_cast<std::size_t>(src) >= kinds.size()) return;
    kinds[static_cast<std::size_t>(src)] = m;
    cached[static_cast<std::size_t>(src)] = is_cache;
  }
  Int reg(Attr a) {
    note(a, Misfit::register_name);
    return 0;
  }
  Int val(Attr a) {
    note(a, Misfit::number);
    return 0;
  }
  Int cache(Attr a) {
    note(a, Misfit::number, true);
    return 0;
  }
  Int addr(Attr a) {
    note(a, Misfit::target);
    return 0;
  }
  Int event(Attr a) {
    note(a, Misfit::event);
    return 0;
  }
  Int k(std::int64_t v) { return v; }
  Int cconst(Const) { return 0; }
  Int add(Int, Int) { return 0; }
  Int mul(Int, std::int64_t) { return 0; }
  Int band(Int, std::uint64_t) { return 0; }
  Int bor(Int, Int) { return 0; }
  Int shl(Int, int) { return 0; }
  Int shr(Int, int) { return 0; }
  bool byte_range(Int) { return true; }
  void emit(Int) {}
  void pad() {}
  void channel_error(const char *) {}
};

// A text written as a float ("0.5", "-1e3", "nan", "inf"): a number the
// assembler does not read, which the compiler's passes round before (the
// amplitude optimiser), so it is left to the assembler to refuse.
bool float_like(std::string_view text) {
  std::string lowered;
  ascii_lower(text, lowered);
  std::string_view t = lowered;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t == "nan" || t == "inf" || t == "infinity") return true;
  bool digit = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != 'e' && c != '+' && c != '-' && c != '_') return false;
  }
  return digit;
}

// Whether the assembler reads `text` as an operand of `kind` (`upper`: the
// row stores it upper-cased); a text only the interpreter reads counts as read.
bool readable(Misfit kind, std::string_view text, bool upper) {
  std::int64_t v = 0;
  std::string detail;
  switch (kind) {
    case Misfit::register_name: {
      std::string name;
      if (upper) ascii_upper(text, name);
      // no register name holds a byte beyond ASCII; upper-cased by the
      // interpreter, one might become one, and the assembler decides
      if (!is_ascii(text)) return upper;
      return register_id(upper ? std::string_view(name) : text) >= 0;
    }
    case Misfit::event:
      return resolve_event(text, v, detail);
    case Misfit::target:
      return !text.empty() && (text[0] == '$' || text[0] == '.');
    default:
      return resolve_value(text, v, detail) != Read::bad;
  }
}

}  // namespace

Fit operand_fit(std::string_view line, OperandMisfit &out) {
  constexpr std::size_t kMaxTokens = 17;  // a mnemonic and more operands than any instruction takes
  Token tokens[kMaxTokens];
  std::size_t n = read_tokens(line.data(), line.data() + line.size(), tokens, kMaxTokens);
  if (n == 0) return Fit::fits;
  std::string mnemonic;
  ascii_lower(tokens[0].view(), mnemonic);
  const auto &map = packable_rows();
  const auto found = map.find(mnemonic);
  if (found == map.end()) return Fit::fits;
  const Packable &packable = found->second;
  const std::size_t row = packable.row;
  const Row &r = rows()[row];
  const Row &init = rows()[static_cast<std::size_t>(r.init_row)];
  const std::size_t nparams = init.params.size();
  if (n - 1 < nparams) {
    out.what = Misfit::count;
    out.mnemonic = mnemonic;
    out.name = init.params[n - 1];
    out.index = n - 1;
    out.value.clear();
    out.lo = out.hi = static_cast<std::int64_t>(nparams);
    return Fit::misfit;
  }
  // operands past those the instruction takes, which the assembler does not
  // read: a text made of more than operands (an object's text in an operand's
  // place); only an operand the assembler cannot read as what it takes there
  // is named
  const bool overfull = n - 1 > nparams;
  n = nparams + 1;
  if (n <= 1 || enc_is_constant(r.eff_enc)) return Fit::fits;
  // the common case: every operand within its field and the bits it keeps
  bool kept = true;
  for (const auto &[k, x] : packable.kept) {
    std::int64_t v = 0;
    if (read_int(tokens[k + 1].view(), v) && (v < x->lo || v > x->hi)) kept = false;
  }
  const Packed as_written = pack_tokens(row, line, tokens + 1, n - 1);
  if (kept && as_written == Packed::ok) return Fit::fits;
  if (overfull && as_written != Packed::refused) return Fit::unknown;
  // an operand beyond 64 bits is named whatever else the statement holds
  std::size_t beyond = n - 1;
  for (std::size_t k = 0; k + 1 < n; ++k)
    if (beyond_64_bits(tokens[k + 1].view())) {
      beyond = k;
      break;
    }
  if (beyond == n - 1 && as_written == Packed::slow) return Fit::unknown;
  if (overfull) beyond = n - 1;
  std::vector<std::string> ops;
  for (std::size_t k = 1; k < n; ++k) ops.emplace_back(tokens[k].view());

  auto misfit = [&](std::size_t k, std::int64_t lo, std::int64_t hi) {
    out.what = Misfit::range;
    out.mnemonic = mnemonic;
    out.name = init.params[k];
    out.index = k;
    out.value = ops[k];
    out.lo = lo;
    out.hi = hi;
    for (const auto &[j, x] : packable.kept)
      if (j == k) {
        out.lo = std::max(out.lo, x->lo);
        out.hi = std::min(out.hi, x->hi);
      }
    return Fit::misfit;
  };

  if (beyond < ops.size()) {
    std::vector<std::string> tried = ops;
    tried[beyond].assign(1, '0');
    std::int64_t lo = 0, hi = 0;
    if (try_pack(row, mnemonic, tried) != Packed::ok) return Fit::unknown;
    range_at(row, mnemonic, tried, beyond, lo, hi);
    return misfit(beyond, lo, hi);
  }
  if (as_written == Packed::refused) {
    // the first operand the assembler cannot read as what the field list
    // takes in its place
    KindCtx kinds{r, std::vector<Misfit>(ops.size(), Misfit::number), std::vector<bool>(ops.size(), false)};
    encode_fields(r.eff_enc, r.eff_fixed_op, kinds);
    for (std::size_t k = 0; k < ops.size(); ++k) {
      if (kinds.cached[k] || readable(kinds.kinds[k], ops[k], r.upper_mask >> k & 1u)) continue;
      // a float or a text beside further operands, where a number goes: left to the assembler
      if (kinds.kinds[k] == Misfit::number && (overfull || float_like(ops[k]))) continue;
      // a value operand reads a text that starts with "!" as events
      out.what = kinds.kinds[k] == Misfit::number && !ops[k].empty() && ops[k][0] == '!' ? Misfit::event
                                                                                          : kinds.kinds[k];
      out.mnemonic = mnemonic;
      out.name = init.params[k];
      out.index = k;
      out.value = ops[k];
      out.lo = 0;
      out.hi = kinds.kinds[k] == Misfit::register_name ? kGeneralRegisters - 1 : 0;
      if (out.what == Misfit::number) {  // the whole numbers it may take, the others as written
        std::vector<std::string> tried = ops;
        tried[k].assign(1, '0');
        if (try_pack(row, mnemonic, tried) == Packed::ok) range_at(row, mnemonic, tried, k, out.lo, out.hi);
        for (const auto &[j, x] : packable.kept)
          if (j == k) {
            out.lo = std::max(out.lo, x->lo);
            out.hi = std::min(out.hi, x->hi);
          }
      }
      return Fit::misfit;
    }
    return Fit::unknown;
  }
  if (as_written == Packed::out_of_range) {
    // the operand that packs when it is 0, the others as written; else the
    // first one that makes the statement pack when the ones before it are 0
    std::vector<std::string> zeroed = ops;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < ops.size(); ++k) {
        std::vector<std::string> tried = pass == 0 ? ops : zeroed;
        tried[k].assign(1, '0');
        if (try_pack(row, mnemonic, tried) == Packed::ok) {
          std::int64_t lo = 0, hi = 0;
          range_at(row, mnemonic, tried, k, lo, hi);
          return misfit(k, lo, hi);
        }
        if (pass == 1) zeroed[k].assign(1, '0');
      }
    }
    return Fit::unknown;
  }
  // packs: only the bits an instruction keeps remain to be checked
  for (const auto &[k, x] : packable.kept) {
    std::int64_t v = 0;
    if (!read_int(ops[k], v) || (v >= x->lo && v <= x->hi)) continue;
    std::vector<std::string> tried = ops;
    tried[k].assign(1, '0');
    std::int64_t lo = x->lo, hi = x->hi;
    if (try_pack(row, mnemonic, tried) == Packed::ok) range_at(row, mnemonic, tried, k, lo, hi);
    return misfit(k, lo, hi);
  }
  return Fit::fits;
}

}  // namespace velmora::asmb
