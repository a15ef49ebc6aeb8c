#include "core/assembler/operand_fit.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/assembler/builtin_words.h"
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

// Built-in rows whose statements the core packs, by mnemonic.
const std::unordered_map<std::string, std::size_t> &packable_rows() {
  static const auto *map = [] {
    auto *m = new std::unordered_map<std::string, std::size_t>();
    const std::vector<Row> &all = rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Row &r = all[i];
      if (r.kind != Kind::instr || r.raw_row < 0 || r.init_row < 0) continue;
      if (all[static_cast<std::size_t>(r.init_row)].init_kind != InitKind::store) continue;
      m->emplace(r.key, i);
    }
    return m;
  }();
  return *map;
}

// A host for packing one statement of a built-in class from its texts: it
// is asked nothing but lower-casing.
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

enum class Packed { ok, out_of_range, other };

// Packs the statement `mnemonic ops...` of row `row` alone; jump targets
// stand for the first word.
Packed try_pack(std::size_t row, std::string_view mnemonic, const std::vector<std::string> &ops) {
  std::string line(mnemonic);
  std::vector<std::size_t> at;
  for (const std::string &op : ops) {
    line += ' ';
    at.push_back(line.size());
    line += op;
  }
  std::vector<Token> tokens;
  JumpTable table;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    tokens.push_back(Token{line.data() + at[k], ops[k].size()});
    if (!ops[k].empty() && (ops[k][0] == '$' || ops[k][0] == '.')) {
      std::string lowered;
      ascii_lower(ops[k], lowered);
      table.set(lowered, 0);
    }
  }
  TextHost host;
  char dst[kMaxStatementBytes];
  try {
    builtin_words(row, tokens.data(), tokens.size(), line, 1, table, 3, host, dst);
    return Packed::ok;
  } catch (const AsmError &e) {
    const bool range = e.msg.find("format requires") != std::string::npos ||
                       e.msg.find("channel mask must be") != std::string::npos;
    return range ? Packed::out_of_range : Packed::other;
  } catch (const NeedSlow &) {
    return Packed::other;
  }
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

// An operand written as a decimal integer beyond 64 bits (no field holds it).
bool beyond_64_bits(std::string_view t) {
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size() || t.size() - i < 19) return false;
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return false;
  std::int64_t v = 0;
  return parse_number(t, v) != NumStatus::ok;
}

const Kept *kept_of(std::string_view mnemonic, std::string_view name) {
  for (const Kept &k : kKept)
    if (mnemonic == k.mnemonic && name == k.name) return &k;
  return nullptr;
}

bool read_int(std::string_view text, std::int64_t &v) {
  std::string detail;
  try {
    return !text.empty() && text[0] != '!' && resolve_value(text, v, detail);
  } catch (const NeedSlow &) {
    return false;
  }
}

}  // namespace

Fit operand_fit(std::string_view line, OperandMisfit &out) {
  std::vector<std::string_view> tokens;
  split_tokens(line, tokens);
  if (tokens.empty()) return Fit::fits;
  std::string mnemonic;
  ascii_lower(tokens[0], mnemonic);
  const auto &map = packable_rows();
  const auto found = map.find(mnemonic);
  if (found == map.end()) return Fit::fits;
  const std::size_t row = found->second;
  const Row &r = rows()[row];
  if (enc_is_constant(r.eff_enc)) return Fit::fits;
  const Row &init = rows()[static_cast<std::size_t>(r.init_row)];
  if (tokens.size() - 1 != init.params.size()) return Fit::unknown;
  std::vector<std::string> ops(tokens.begin() + 1, tokens.end());

  auto misfit = [&](std::size_t k, std::int64_t lo, std::int64_t hi) {
    out.mnemonic = mnemonic;
    out.name = init.params[k];
    out.index = k;
    out.value = ops[k];
    out.lo = lo;
    out.hi = hi;
    if (const Kept *kept = kept_of(mnemonic, out.name)) {
      out.lo = std::max(out.lo, kept->lo);
      out.hi = std::min(out.hi, kept->hi);
    }
    return Fit::misfit;
  };

  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (!beyond_64_bits(ops[k])) continue;
    std::vector<std::string> tried = ops;
    tried[k] = "0";
    std::int64_t lo = 0, hi = 0;
    if (try_pack(row, mnemonic, tried) != Packed::ok) return Fit::unknown;
    range_at(row, mnemonic, tried, k, lo, hi);
    return misfit(k, lo, hi);
  }
  const Packed as_written = try_pack(row, mnemonic, ops);
  if (as_written == Packed::other) return Fit::unknown;
  if (as_written == Packed::out_of_range) {
    // the operand that packs when it is 0, the others as written; else the
    // first one that makes the statement pack when the ones before it are 0
    std::vector<std::string> zeroed = ops;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < ops.size(); ++k) {
        std::vector<std::string> tried = pass == 0 ? ops : zeroed;
        tried[k] = "0";
        if (try_pack(row, mnemonic, tried) == Packed::ok) {
          std::int64_t lo = 0, hi = 0;
          range_at(row, mnemonic, tried, k, lo, hi);
          return misfit(k, lo, hi);
        }
        if (pass == 1) zeroed[k] = "0";
      }
    }
    return Fit::unknown;
  }
  // packs: only the bits an instruction keeps remain to be checked
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const Kept *kept = kept_of(mnemonic, init.params[k]);
    if (!kept) continue;
    std::int64_t v = 0;
    if (!read_int(ops[k], v) || (v >= kept->lo && v <= kept->hi)) continue;
    std::vector<std::string> tried = ops;
    tried[k] = "0";
    std::int64_t lo = kept->lo, hi = kept->hi;
    if (try_pack(row, mnemonic, tried) == Packed::ok) range_at(row, mnemonic, tried, k, lo, hi);
    return misfit(k, lo, hi);
  }
  return Fit::fits;
}

}  // namespace velmora::asmb
