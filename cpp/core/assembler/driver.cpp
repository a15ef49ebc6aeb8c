#include "core/assembler/driver.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/assembler/encode.h"
#include "core/assembler/numbers.h"
#include "core/numeric.h"

namespace velmora::asmb {

// ---------------------------------------------------------------- helpers

namespace {

// byte classes: 0 token byte, 1 separator (blank, comma), 2 line feed
struct ByteClass {
  unsigned char c[256] = {};
  constexpr ByteClass() {
    c[static_cast<unsigned char>(' ')] = 1;
    c[static_cast<unsigned char>(',')] = 1;
    c[static_cast<unsigned char>('\n')] = 2;
  }
};
constexpr ByteClass kBytes{};

// Splits the line that starts at p into tokens; returns the end of the line
// (its line feed, or `end`).
const char *split_line(const char *p, const char *end, std::vector<std::string_view> &toks) {
  toks.clear();
  while (true) {
    while (p < end && kBytes.c[static_cast<unsigned char>(*p)] == 1) ++p;
    if (p >= end || *p == '\n') return p;
    const char *s = p;
    while (p < end && kBytes.c[static_cast<unsigned char>(*p)] == 0) ++p;
    toks.emplace_back(s, static_cast<std::size_t>(p - s));
  }
}

}  // namespace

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

std::string statement_prefix(std::int64_t line_index, std::string_view mnemonic, Ops ops) {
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

// An operand number: true when read, false when it is no number; values
// only the interpreter can read are handed to it (NeedSlow).
static bool read_number(std::string_view text, std::int64_t &out) {
  switch (parse_number(text, out)) {
    case NumStatus::ok:
      return true;
    case NumStatus::slow:
      throw NeedSlow{};
    case NumStatus::bad:
      break;
  }
  return false;
}

bool resolve_value(std::string_view text, std::int64_t &out, std::string &detail) {
  if (!text.empty() && text[0] == '!') return resolve_event(text, out, detail);
  if (read_number(text, out)) return true;
  detail = " \nreg ";
  detail += text;
  detail += " con`t be format";
  return false;
}

bool resolve_cache(std::string_view text, std::int64_t &out, std::string &detail) {
  std::string_view shown = text;
  if (!text.empty() && text[0] == '&') {
    shown = text.substr(1);
    if (read_number(shown, out)) return true;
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
  if (s.size() <= 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, s.data(), s.size());
    return hash_packed(x, s.size());
  }
  std::uint64_t h = 0x9E3779B97F4A7C15ull * (s.size() + 1);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    h = (h ^ x) * 0xBF58476D1CE4E5B9ull;
  }
  if (i < s.size()) {
    std::uint64_t x = 0;
    std::memcpy(&x, s.data() + i, s.size() - i);
    h = (h ^ x) * 0xBF58476D1CE4E5B9ull;
  }
  return h ^ (h >> 31);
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
      s.len = key.size();
      s.packed = 0;
      if (key.size() <= 8) std::memcpy(&s.packed, key.data(), key.size());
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
    if (s.len == key.size() && std::memcmp(s.key.data(), key.data(), key.size()) == 0) return &s.e;
  }
}

const Entry *MnemonicMap::find_lower_short(std::string_view token, bool &ok) const {
  ok = false;
  if (token.size() > 8) return nullptr;
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    unsigned c = static_cast<unsigned char>(token[i]);
    if (c >= 0x80) return nullptr;
    if (c - 'A' < 26u) c += 32;
    x |= static_cast<std::uint64_t>(c) << (8 * i);
  }
  ok = true;
  if (slots_.empty()) return nullptr;
  const std::size_t len = token.size();
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash_packed(x, len) & mask;; i = (i + 1) & mask) {
    const Slot &s = slots_[i];
    if (!s.used) return nullptr;
    if (s.packed == x && s.len == len) return &s.e;
  }
}

// ---------------------------------------------------------------- fast encoding

namespace {

// Field-list context of the core: operands straight from the line's tokens,
// constants from the row, 128-bit arithmetic (values beyond it go to the
// interpreter).
// Per-row word layout for the core's packer: every built-in layout fills
// exactly one 64-bit word.
struct FastLayout {
  bool ok = false;
  int nfields = 0;
  struct F {
    int shift, bits;
    i128 lo, hi;
    char letter;
  } f[8];
};

const std::vector<FastLayout> &fast_layouts() {
  static const std::vector<FastLayout> *table = [] {
    auto *out = new std::vector<FastLayout>();
    for (const Row &r : rows()) {
      FastLayout l;
      int shift = 0;
      l.ok = r.eff_fmt.size() <= 8;
      for (char c : r.eff_fmt) {
        int size = 0;
        i128 lo = 0, hi = 0;
        if (!l.ok || !field_range(c, size, lo, hi)) {
          l.ok = false;
          break;
        }
        l.f[l.nfields++] = {shift, size * 8, lo, hi, c};
        shift += size * 8;
      }
      if (shift != 64) l.ok = false;
      out->push_back(l);
    }
    return out;
  }();
  return *table;
}

// Field-list context of the core: operands straight from the line's tokens,
// constants from the row, 128-bit arithmetic (values beyond it go to the
// interpreter).
struct FastCtx {
  using Int = i128;
  const Row &row;
  const Row *init;  // row of the operand-binding hook, or null
  Ops ops;
  std::int64_t line;
  const JumpTable &table;
  std::int64_t header_len;
  Host *host;
  std::size_t n = 0;
  std::string scratch;
  std::string detail;
  i128 fields[24];

  FastCtx(const Row &r, const Row *i, Ops o, std::int64_t l, const JumpTable &t, std::int64_t h, Host *hs)
      : row(r), init(i), ops(o), line(l), table(t), header_len(h), host(hs) {}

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
    std::string_view t = text(a);
    int id = register_id(t);
    if (id >= 0) return id;
    std::int64_t v;
    resolve_register(t, v, detail);
    fail();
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
void encode_builtin(std::size_t row_index, Ops ops, std::int64_t line, const JumpTable &table,
                    std::int64_t header_len, Host &host, std::string &out) {
  const std::vector<Row> &all = rows();
  const Row &row = all[row_index];
  const Row *init = row.init_row >= 0 ? &all[static_cast<std::size_t>(row.init_row)] : nullptr;
  FastCtx c(row, init, ops, line, table, header_len, &host);
  encode_fields(row.eff_enc, row.eff_fixed_op, c);
  if (c.n > sizeof(c.fields) / sizeof(c.fields[0])) throw NeedSlow{};
  const FastLayout &lay = fast_layouts()[row_index];
  const std::size_t words = static_cast<std::size_t>(row.eff_abi_count);
  if (lay.ok && words <= 3 && c.n == words * static_cast<std::size_t>(lay.nfields)) {
    std::uint64_t wbuf[3];
    std::size_t k = 0;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t acc = 0;
      for (int j = 0; j < lay.nfields; ++j, ++k) {
        const auto &f = lay.f[j];
        const i128 v = c.fields[k];
        if (v < f.lo || v > f.hi)
          throw AsmError{false, statement_prefix(line, row.eff_mnemonic, ops) + " " + range_fault(f.letter)};
        const std::uint64_t mask = f.bits == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << f.bits) - 1);
        acc |= (static_cast<std::uint64_t>(v) & mask) << f.shift;
      }
      wbuf[w] = acc;
    }
    if constexpr (std::endian::native == std::endian::little) {
      out.append(reinterpret_cast<const char *>(wbuf), 8 * words);
    } else {
      for (std::size_t w = 0; w < words; ++w)
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(wbuf[w] >> (8 * b) & 0xFF));
    }
    return;
  }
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

namespace {

inline bool starts_with(std::string_view s, std::string_view tag) {
  return s.size() >= tag.size() && (tag.empty() || (s[0] == tag[0] && std::memcmp(s.data(), tag.data(), tag.size()) == 0));
}

inline bool starts_with_any(std::string_view s, const std::vector<std::string_view> &tags) {
  for (std::string_view t : tags)
    if (starts_with(s, t)) return true;
  return false;
}

// Words of the statement lines already packed in this program, by their
// exact text: translator output repeats few distinct lines many times.
class LineCache {
 public:
  struct Hit {
    std::int64_t words;
    unsigned char bytes[24];
  };
  const Hit *find(std::string_view line) const {
    if (count_ == 0 || line.size() > kMaxLine) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(line) & mask;; i = (i + 1) & mask) {
      const Slot &s = slots_[i];
      if (!s.used) return nullptr;
      if (s.len == line.size() && std::memcmp(s.text, line.data(), line.size()) == 0) return &s.hit;
    }
  }
  void add(std::string_view line, const char *bytes, std::size_t n) {
    if (line.size() > kMaxLine || n == 0 || n > 24 || n % 8 || count_ >= kMaxEntries) return;
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(line) & mask;; i = (i + 1) & mask) {
      Slot &s = slots_[i];
      if (s.used) {
        if (s.len == line.size() && std::memcmp(s.text, line.data(), line.size()) == 0) return;
        continue;
      }
      s.used = true;
      s.len = line.size();
      std::memcpy(s.text, line.data(), line.size());
      s.hit.words = static_cast<std::int64_t>(n / 8);
      std::memcpy(s.hit.bytes, bytes, n);
      ++count_;
      return;
    }
  }

 private:
  static constexpr std::size_t kMaxLine = 48;
  static constexpr std::size_t kMaxEntries = 2048;
  struct Slot {
    bool used = false;
    std::size_t len = 0;
    char text[kMaxLine];
    Hit hit;
  };
  static std::uint64_t hash(std::string_view s) noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      h = (h ^ x) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    }
    if (i < s.size()) {
      std::uint64_t x = 0;
      std::memcpy(&x, s.data() + i, s.size() - i);
      h = (h ^ x) * 0xBF58476D1CE4E5B9ull;
    }
    return h ^ (h >> 32);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot &o : old) {
      if (!o.used) continue;
      std::size_t i = hash(std::string_view(o.text, o.len)) & mask;
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = o;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace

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

  // room for the words: one per line, and a quarter more for longer statements
  const std::size_t lines = 4 + static_cast<std::size_t>(std::count(program.begin(), program.end(), '\n'));
  std::string out;
  out.reserve(lines * 10);
  table.reserve(lines);
  // the list of statements left for after reading is kept between compiles
  // (a compile started from inside another one gets its own)
  thread_local std::vector<Deferred> kept;
  thread_local bool kept_busy = false;
  std::vector<Deferred> own;
  const bool use_kept = !kept_busy;
  std::vector<Deferred> &deferred = use_kept ? kept : own;
  deferred.clear();
  struct Release {
    bool active;
    ~Release() {
      if (active) kept_busy = false;
    }
  } release{use_kept};
  if (use_kept) kept_busy = true;
  LineCache cache;
  struct Insert {
    std::size_t pos;      // output position
    std::size_t replace;  // bytes of reserved room it replaces
    std::string bytes;
  };
  std::vector<Insert> inserts;
  bool have_error = false;
  std::size_t error_stmt = 0;
  AsmError error;

  std::vector<std::string_view> toks;
  Ops ops;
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
    if (toks.empty()) return;
    std::string_view first = toks[0];
    if (starts_with_any(first, in.comment_tags)) return;
    if (starts_with_any(first, in.section_tags)) {
      add_label(lower_of(first));
      return;
    }
    // a statement line seen before in this program: its words again
    const LineCache::Hit *hit = cache.find(line);
    if (hit) {
      table.set_index(stmt, word);
      table.add_statement(word, hit->words);
      ++stmt;
      word += hit->words;
      if (!have_error) out.append(reinterpret_cast<const char *>(hit->bytes), static_cast<std::size_t>(8 * hit->words));
      return;
    }
    Entry found;
    const Entry *e = nullptr;
    bool done = false;
    if (!in.generic_lookup) e = map.find_lower_short(first, done);
    if (!done) {
      std::string_view key = lower_of(first);
      if (in.generic_lookup) {
        if (host.lookup(key, found)) e = &found;
      } else {
        e = map.find(key);
      }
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
    ops = Ops(toks).subspan(1);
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
      // a class may claim any number of words; addresses stay within 64 bits
      if (__builtin_add_overflow(word, made.words, &word))
        throw std::overflow_error("word address of the program beyond 64 bits");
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
      encode_builtin(static_cast<std::size_t>(e->row), ops, li, table, in.header_len, host, out);
      cache.add(line, out.data() + mark, out.size() - mark);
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
    const char *p = text.data();
    const char *end = p + text.size();
    while (true) {
      if (!last_segment_is_line && p == end) return;
      const char *q = split_line(p, end, toks);
      read_line(std::string_view(p, static_cast<std::size_t>(q - p)));
      if (q == end) return;
      p = q + 1;
    }
  };
  read_text(header, false);
  read_text(program, true);
  table.end_layout(word);
  host.read_done();

  // Pack the statements left for after reading, in statement order; the
  // first fault in statement order ends the compile.
  std::string piece;
  LineCache packed;  // address statements by text: same text, same words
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
        bool slow = d.kind == Deferred::slow;
        if (!slow) {
          if (const LineCache::Hit *hit = packed.find(d.text)) {
            std::memcpy(out.data() + d.out_pos, hit->bytes, static_cast<std::size_t>(8 * hit->words));
            break;
          }
        }
        split_tokens(d.text, toks);
        ops = Ops(toks).subspan(1);
        const Row &row = all[static_cast<std::size_t>(d.e.row)];
        piece.clear();
        if (!slow) {
          try {
            encode_builtin(static_cast<std::size_t>(d.e.row), ops, d.line, table, in.header_len, host, piece);
            packed.add(d.text, piece.data(), piece.size());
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
