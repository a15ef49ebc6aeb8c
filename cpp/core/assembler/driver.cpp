#include "core/assembler/driver.h"

#include <cstring>

#include "core/assembler/encode.h"
#include "core/assembler/numbers.h"
#include "core/numeric.h"

namespace velmora::asmb {

// ---------------------------------------------------------------- helpers

void split_tokens(std::string_view line, std::vector<std::string_view> &out) {
  out.clear();
  const char *p = line.data();
  const char *end = p + line.size();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == ',')) ++p;
    if (p >= end) break;
    const char *s = p;
    while (p < end && *p != ' ' && *p != ',') ++p;
    out.emplace_back(s, static_cast<std::size_t>(p - s));
  }
}

static void append_int(std::string &out, std::int64_t v) {
  char buf[24];
  out.append(buf, num::format_int(v, buf));
}

std::string statement_prefix(std::int64_t line_index, std::string_view mnemonic,
                             const std::vector<std::string_view> &ops) {
  std::string s = "in line ";
  append_int(s, line_index);
  s += ": ";
  s += mnemonic;
  s += ' ';
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) s += ", ";
    s += ops[i];
  }
  return s;
}

std::string operand_count_detail(std::string_view mnemonic, const std::vector<const char *> &params) {
  std::string s = " \n";
  s += mnemonic;
  s += ' ';
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) s += ", ";
    s += '[';
    s += params[i];
    s += ']';
  }
  return s;
}

void ascii_lower(std::string_view in, std::string &out) {
  out.assign(in);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

void ascii_upper(std::string_view in, std::string &out) {
  out.assign(in);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

// ---------------------------------------------------------------- resolvers

bool resolve_register(std::string_view text, std::int64_t &out, std::string &detail) {
  int id = register_id(text);
  if (id >= 0) {
    out = id;
    return true;
  }
  detail = " \nreg ";
  detail += text;
  detail += " con`t be found";
  return false;
}

bool resolve_event(std::string_view text, std::int64_t &out, std::string &detail) {
  std::string compact;
  std::string_view s = text;
  if (text.find(' ') != std::string_view::npos) {
    compact.reserve(text.size());
    for (char c : text)
      if (c != ' ') compact += c;
    s = compact;
  }
  std::int64_t acc = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = s.find('|', start);
    std::string_view piece = s.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    std::int64_t bit = (!piece.empty() && piece[0] == '!') ? event_bit(piece) : -1;
    if (bit < 0) {
      detail = " \nevent ";
      detail += piece;
      detail += " con`t be found";
      return false;
    }
    acc |= bit;
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  out = acc;
  return true;
}

bool resolve_value(std::string_view text, std::int64_t &out, std::string &detail) {
  if (!text.empty() && text[0] == '!') return resolve_event(text, out, detail);
  switch (parse_number(text, out)) {
    case NumStatus::ok:
      return true;
    case NumStatus::slow:
      throw NeedSlow{};
    case NumStatus::bad:
      break;
  }
  detail = " \nreg ";
  detail += text;
  detail += " con`t be format";
  return false;
}

bool resolve_cache(std::string_view text, std::int64_t &out, std::string &detail) {
  std::string_view shown = text;
  if (!text.empty() && text[0] == '&') {
    shown = text.substr(1);
    switch (parse_number(shown, out)) {
      case NumStatus::ok:
        return true;
      case NumStatus::slow:
        throw NeedSlow{};
      case NumStatus::bad:
        break;
    }
  }
  detail = " \ncache addr ";
  detail += shown;
  detail += " con`t be format";
  return false;
}

bool resolve_address(std::string_view text, std::string_view lowered, const JumpTable &table,
                     std::int64_t header_len, std::int64_t &out, std::string &detail) {
  if (!text.empty() && (text[0] == '$' || text[0] == '.') && table.resolve(lowered, header_len, out)) return true;
  detail = " \nabi addr ";
  detail += text;
  detail += " con`t be format";
  return false;
}

// ---------------------------------------------------------------- mnemonic map

std::uint64_t MnemonicMap::hash(std::string_view s) noexcept {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

void MnemonicMap::clear() {
  slots_.clear();
  count_ = 0;
}

void MnemonicMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
  count_ = 0;
  for (auto &s : old)
    if (s.used) add(s.key, s.e);
}

void MnemonicMap::add(std::string_view key, Entry e) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    Slot &s = slots_[i];
    if (!s.used) {
      s.used = true;
      s.key.assign(key);
      s.e = e;
      ++count_;
      return;
    }
    if (s.key == key) {
      s.e = e;
      return;
    }
  }
}

const Entry *MnemonicMap::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    const Slot &s = slots_[i];
    if (!s.used) return nullptr;
    if (s.key.size() == key.size() && std::memcmp(s.key.data(), key.data(), key.size()) == 0) return &s.e;
  }
}

// ---------------------------------------------------------------- fast encoding

namespace {

// Field-list context of the core: operands straight from the line's tokens,
// constants from the row, 128-bit arithmetic (values beyond it go to the
// interpreter).
struct FastCtx {
  using Int = i128;
  const Row &row;
  const Row *init;  // row of the operand-binding hook, or null
  const std::vector<std::string_view> &ops;
  std::int64_t line;
  const JumpTable &table;
  std::int64_t header_len;
  Host *host;
  i128 fields[24];
  std::size_t n = 0;
  std::string scratch;
  std::string detail;

  [[noreturn]] void fail() {
    throw AsmError{false, statement_prefix(line, row.eff_mnemonic, ops) + detail};
  }
  std::string_view text(Attr a) {
    int src = row.attr_src[static_cast<int>(a)];
    if (src >= 0) {
      std::string_view t = ops[static_cast<std::size_t>(src)];
      if (row.upper_mask >> src & 1u) {
        if (!is_ascii(t)) throw NeedSlow{};
        ascii_upper(t, scratch);
        return scratch;
      }
      return t;
    }
    if (src <= -2 && init) return init->extras[static_cast<std::size_t>(-src - 2)].text;
    throw NeedSlow{};  // attribute the hook does not set: the interpreter raises
  }
  Int reg(Attr a) {
    std::int64_t v;
    if (!resolve_register(text(a), v, detail)) fail();
    return v;
  }
  Int val(Attr a) {
    std::int64_t v;
    if (!resolve_value(text(a), v, detail)) fail();
    return v;
  }
  Int cache(Attr a) {
    std::int64_t v;
    if (!resolve_cache(text(a), v, detail)) fail();
    return v;
  }
  Int event(Attr a) {
    std::int64_t v;
    if (!resolve_event(text(a), v, detail)) fail();
    return v;
  }
  Int addr(Attr a) {
    std::string_view t = text(a);
    std::string lowered;
    if (is_ascii(t))
      ascii_lower(t, lowered);
    else
      lowered = host->lower(t);
    std::int64_t v;
    if (!resolve_address(t, lowered, table, header_len, v, detail)) fail();
    return v;
  }
  Int k(std::int64_t v) { return v; }
  Int cconst(Const c) {
    std::int64_t v = row.eff_const[static_cast<int>(c)];
    if (v < 0) throw NeedSlow{};
    return v;
  }
  static constexpr i128 kLimit = static_cast<i128>(1) << 120;
  static Int check(i128 v) {
    if (v > kLimit || v < -kLimit) throw NeedSlow{};
    return v;
  }
  Int add(Int a, Int b) { return check(a + b); }
  Int mul(Int a, std::int64_t m) { return check(a * m); }
  Int band(Int a, std::uint64_t m) { return a & static_cast<i128>(m); }
  Int bor(Int a, Int b) { return a | b; }
  Int shl(Int a, int s) {
    if (a > (kLimit >> s) || a < -(kLimit >> s)) throw NeedSlow{};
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
  [[noreturn]] void channel_error(const char *mn) {
    std::string s = "in line ";
    append_int(s, line);
    s += ": ";
    s += mn;
    s += " channel mask must be in [0x00, 0xff]";
    throw AsmError{false, std::move(s)};
  }
};

// Encodes and packs one built-in statement, appending its words.
void encode_builtin(const Row &row, const std::vector<std::string_view> &ops, std::int64_t line,
                    const JumpTable &table, std::int64_t header_len, Host &host, std::string &out) {
  const Row *init = row.init_row >= 0 ? &rows()[static_cast<std::size_t>(row.init_row)] : nullptr;
  FastCtx c{row, init, ops, line, table, header_len, &host, {}, 0, {}, {}};
  encode_fields(row.eff_enc, row.eff_fixed_op, c);
  if (c.n > sizeof(c.fields) / sizeof(c.fields[0])) throw NeedSlow{};
  std::string desc;
  if (!pack_words(row.eff_fmt, row.eff_abi_count, c.fields, c.n, out, desc))
    throw AsmError{false, statement_prefix(line, row.eff_mnemonic, ops) + " " + desc};
}

struct Deferred {
  std::size_t stmt;
  std::size_t out_pos;  // where its words go in the output
  std::int64_t line;
  std::string_view text;
  Entry e;
  enum Kind : std::uint8_t { address, slow, object } kind;
  std::size_t obj = 0;
};

}  // namespace

// ---------------------------------------------------------------- compile

std::string compile(const CompileInput &in, const MnemonicMap &map, JumpTable &table, Host &host) {
  const std::vector<Row> &all = rows();
  table.clear();
  table.begin_layout(in.header_len);

  // Carriage returns are dropped wherever they stand.
  std::string cleaned;
  std::string_view program = in.program;
  if (std::memchr(program.data(), '\r', program.size())) {
    cleaned.reserve(program.size());
    for (char c : program)
      if (c != '\r') cleaned += c;
    program = cleaned;
  }
  std::string header_cleaned;
  std::string_view header = in.header;
  if (std::memchr(header.data(), '\r', header.size())) {
    for (char c : header)
      if (c != '\r') header_cleaned += c;
    header = header_cleaned;
  }

  std::string out;
  out.reserve((program.size() / 4 + 64) & ~std::size_t{7});
  std::vector<Deferred> deferred;
  struct Insert {
    std::size_t pos;      // output position
    std::size_t replace;  // bytes of reserved room it replaces
    std::string bytes;
  };
  std::vector<Insert> inserts;
  bool have_error = false;
  std::size_t error_stmt = 0;
  AsmError error;

  std::vector<std::string_view> toks, ops;
  std::string lowered;
  std::int64_t line_index = 0;
  std::uint64_t stmt = 0;
  std::int64_t word = 0;

  auto count_error = [&](const Row &row, std::int64_t line) {
    const Row &ir = all[static_cast<std::size_t>(row.init_row)];
    throw AsmError{false, statement_prefix(line, row.eff_mnemonic, ops) +
                              operand_count_detail(row.eff_mnemonic, ir.params)};
  };
  auto lower_of = [&](std::string_view t) -> std::string_view {
    if (is_ascii(t)) {
      ascii_lower(t, lowered);
    } else {
      lowered = host.lower(t);
    }
    return lowered;
  };
  auto add_label = [&](std::string_view key) {
    table.set_index(stmt, word);
    table.set(key, word);
  };

  auto read_line = [&](std::string_view line) {
    const std::int64_t li = line_index++;
    split_tokens(line, toks);
    if (toks.empty()) return;
    std::string_view first = toks[0];
    if (first.substr(0, in.comment_tag.size()) == in.comment_tag) return;
    if (first.substr(0, in.section_tag.size()) == in.section_tag) {
      add_label(lower_of(first));
      return;
    }
    std::string_view key = lower_of(first);
    Entry found;
    const Entry *e = nullptr;
    if (in.generic_lookup) {
      if (host.lookup(key, found)) e = &found;
    } else {
      e = map.find(key);
    }
    if (!e) {
      std::string msg = "in line ";
      append_int(msg, li);
      msg += ": ";
      msg += line;
      msg += " \n";
      msg += first;
      msg += " con`t be found";
      throw AsmError{false, std::move(msg)};
    }
    ops.assign(toks.begin() + 1, toks.end());
    if (e->row < 0) {
      Host::Made made = host.make(*e, line, ops, li);
      if (made.kind == Kind::comment) return;
      if (made.kind == Kind::section) {
        add_label(made.label);
        return;
      }
      table.set_index(stmt, word);
      table.add_statement(word, made.words);
      if (!have_error) deferred.push_back({stmt, out.size(), li, line, *e, Deferred::object, made.id});
      ++stmt;
      word += made.words;
      return;
    }
    const Row &row = all[static_cast<std::size_t>(e->row)];
    switch (row.kind) {
      case Kind::comment:
        return;
      case Kind::section:
        if (ops.size() < row.nparams) count_error(row, li);
        add_label(lower_of(ops[0]));
        return;
      case Kind::base:
        table.set_index(stmt, word);
        ++stmt;
        return;
      case Kind::instr:
        break;
    }
    if (row.init_row >= 0) {
      const Row &ir = all[static_cast<std::size_t>(row.init_row)];
      if (ir.init_kind == InitKind::fail_always) throw AsmError{true, kNoActiveException};
      if (ops.size() < row.nparams) count_error(row, li);
      if (ir.init_kind == InitKind::fail_with_operand) throw AsmError{true, kNoActiveException};
    }
    table.set_index(stmt, word);
    table.add_statement(word, row.eff_abi_count);
    const std::size_t this_stmt = stmt++;
    word += row.eff_abi_count;
    if (have_error) return;
    if (enc_uses_address(row.eff_enc)) {
      deferred.push_back({this_stmt, out.size(), li, line, *e, Deferred::address});
      out.append(static_cast<std::size_t>(8 * row.eff_abi_count), '\0');
      return;
    }
    const std::size_t mark = out.size();
    try {
      encode_builtin(row, ops, li, table, in.header_len, host, out);
    } catch (const NeedSlow &) {
      out.resize(mark);
      deferred.push_back({this_stmt, out.size(), li, line, *e, Deferred::slow});
    } catch (AsmError &err) {
      out.resize(mark);
      have_error = true;
      error_stmt = this_stmt;
      error = std::move(err);
    }
  };

  auto read_text = [&](std::string_view text, bool last_segment_is_line) {
    std::size_t pos = 0;
    while (true) {
      const void *nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
      if (!nl) {
        if (last_segment_is_line) read_line(text.substr(pos));
        return;
      }
      std::size_t end = static_cast<std::size_t>(static_cast<const char *>(nl) - text.data());
      read_line(text.substr(pos, end - pos));
      pos = end + 1;
    }
  };
  read_text(header, false);
  read_text(program, true);
  table.end_layout(word);
  host.read_done();

  // Pack the statements left for after reading, in statement order; the
  // first fault in statement order ends the compile.
  std::string piece;
  for (const Deferred &d : deferred) {
    if (have_error && error_stmt < d.stmt) break;
    switch (d.kind) {
      case Deferred::object: {
        piece.clear();
        host.bytes_of_object(d.obj, piece);
        inserts.push_back({d.out_pos, 0, piece});
        break;
      }
      case Deferred::address:
      case Deferred::slow: {
        split_tokens(d.text, toks);
        ops.assign(toks.begin() + 1, toks.end());
        const Row &row = all[static_cast<std::size_t>(d.e.row)];
        piece.clear();
        bool slow = d.kind == Deferred::slow;
        if (!slow) {
          try {
            encode_builtin(row, ops, d.line, table, in.header_len, host, piece);
          } catch (const NeedSlow &) {
            slow = true;
            piece.clear();
          }
        }
        if (slow) {
          host.bytes_of_builtin(d.e, ops, d.line, piece);
          const std::size_t room = d.kind == Deferred::address ? static_cast<std::size_t>(8 * row.eff_abi_count) : 0;
          inserts.push_back({d.out_pos, room, piece});
        } else {
          std::memcpy(out.data() + d.out_pos, piece.data(), piece.size());
        }
        break;
      }
    }
  }
  if (have_error) throw error;
  // Remove the room left for statements the interpreter packed, then splice in
  // the interpreter's bytes.
  if (inserts.empty()) return out;
  std::string result;
  std::size_t total = out.size();
  for (auto &ins : inserts) total += ins.bytes.size();
  result.reserve(total);
  std::size_t pos = 0;
  for (auto &ins : inserts) {
    result.append(out, pos, ins.pos - pos);
    result += ins.bytes;
    pos = ins.pos + ins.replace;
  }
  result.append(out, pos, std::string::npos);
  return result;
}

}  // namespace velmora::asmb
