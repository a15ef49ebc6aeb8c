#include "core/assembler/driver.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/assembler/builtin_words.h"
#include "core/assembler/byte_buffer.h"
#include "core/assembler/line_end.h"
#include "core/assembler/numbers.h"
#include "core/assembler/statement_cache.h"

namespace velmora::asmb {

namespace {

// What became of a statement while the lines were read.
enum class Fate : std::uint8_t {
  packed,   // its words were written while reading
  failed,   // its packing fault is the one the compile reports (the first)
  later,    // read after that fault: not packed yet
  address,  // room left; packed once the table is complete
  slow,     // values only the interpreter reads: packed through an object
  object,   // an object made while reading (a user class or a changed class)
};

// One per statement of the program, so kept small (the list is written
// for every line).
struct Statement {
  std::size_t out_pos;  // where its words go in the core's output
  std::int64_t line;    // line index
  const char *text;     // its line
  union {
    std::size_t len;  // length of the line
    std::size_t obj;  // an object statement: the host's handle of its object
  };
  std::int32_t cls;
  std::int16_t row;
  Fate fate;
  Entry entry() const { return Entry{row, cls}; }
};

// Words made through the interpreter, spliced into the core's output.
struct Insert {
  std::size_t pos;      // output position
  std::size_t replace;  // bytes of room it replaces
  std::string bytes;
};

// Statement lists, kept between compiles (a compile started from inside
// another one gets its own).
struct Lists {
  std::vector<Statement> stmts;
  // statements that are not packed yet: their index and a copy (read in
  // order after reading, without touching the whole statement list)
  std::vector<std::pair<std::size_t, Statement>> pending;
  // the words; its room (and the memory pages behind it) serve the next
  // compile too
  ByteBuffer out;
  bool busy = false;
};

// Room kept for the next compile at most; a larger output buffer is freed.
constexpr std::size_t kKeptOutput = std::size_t{32} << 20;

constexpr std::size_t kMaxOps = 16;

// What the line reader needs of a row, side by side.
struct RowFacts {
  std::int64_t words;     // words of one statement (0 but for instructions)
  std::uint32_t nparams;  // operands read
  Kind kind;
  bool hooked;      // an instruction whose operand-binding hook counts its operands
  InitKind init;    // that hook's kind
  bool address;     // names jump targets: packed once every line is read
  bool constant;    // words that no operand changes
};

const std::vector<RowFacts> &row_facts() {
  static const std::vector<RowFacts> *facts = [] {
    const std::vector<Row> &all = rows();
    auto *out = new std::vector<RowFacts>();
    for (const Row &r : all) {
      RowFacts f{};
      f.kind = r.kind;
      f.nparams = static_cast<std::uint32_t>(std::min<std::size_t>(r.nparams, kMaxOps + 1));
      f.words = r.kind == Kind::instr ? r.eff_abi_count : 0;
      f.hooked = r.kind == Kind::instr && r.init_row >= 0;
      f.init = f.hooked ? all[static_cast<std::size_t>(r.init_row)].init_kind : InitKind::none;
      f.address = enc_uses_address(r.eff_enc);
      f.constant = enc_is_constant(r.eff_enc);
      out->push_back(f);
    }
    return out;
  }();
  return *facts;
}

std::string without_cr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

class Compiler {
 public:
  Compiler(CompileInput &in, MnemonicMap &map, JumpTable &table, Host &host, Lists &lists)
      : all_(rows()),
        facts_(row_facts()),
        in_(in),
        map_(map),
        table_(table),
        host_(host),
        stmts_(lists.stmts),
        pending_(lists.pending),
        out_(lists.out) {
    if (all_.size() > static_cast<std::size_t>(INT16_MAX)) throw std::logic_error("instruction table too large");
    stmts_.clear();
    pending_.clear();
    out_.shrink_to(0);
    refresh_tag_filter();
  }

  // The program's words, valid until the next compile with these lists.
  std::string_view run();

 private:
  void refresh_tag_filter();
  bool is_tagged(std::string_view first, const std::vector<std::string_view> &tags) const {
    for (std::string_view t : tags)
      if (starts_with(first, t)) return true;
    return false;
  }
  std::string_view lower_of(std::string_view t);
  void read_text(std::string_view text, bool last_segment_is_line);
  // Reads the line [begin, eol) of a text that ends at `end`.
  void read_line(const char *begin, const char *eol, const char *end);
  void add_statement(std::int64_t li, const char *begin, const char *eol, const Entry &e, std::size_t obj, Fate fate);
  void object_line(const Entry &e, std::string_view line, std::int64_t li);
  const Entry *lookup(std::string_view first, const char *end);
  void add_label(std::string_view key) {
    table_.set_index(stmt_, word_);
    table_.set(key, word_);
  }
  // A statement of `words` words starts at the current word: its index
  // entry and its place in the layout.
  void lay_out(std::int64_t words) {
    table_.set_index(stmt_, word_);
    table_.add_statement(word_, words);
    ++stmt_;
    advance(words);
  }
  void advance(std::int64_t words) {
    // a class may claim any number of words; addresses stay within 64 bits
    if (__builtin_add_overflow(word_, words, &word_))
      throw std::overflow_error("word address of the program beyond 64 bits");
  }
  [[noreturn]] void count_error(const Row &row, std::int64_t li, std::string_view line);
  [[noreturn]] void unknown_mnemonic(std::int64_t li, std::string_view line, std::string_view first);
  void after_user_code();

  void pack();
  void settle(const Statement &s);
  void pack_in_core(const Statement &s, std::size_t room);
  void through_object(const Statement &s, std::size_t room);
  std::string_view splice();

  const std::vector<Row> &all_;
  const std::vector<RowFacts> &facts_;
  CompileInput &in_;
  MnemonicMap &map_;
  JumpTable &table_;
  Host &host_;
  std::vector<Statement> &stmts_;
  std::vector<std::pair<std::size_t, Statement>> &pending_;
  void hold(std::size_t index, Fate fate) {
    stmts_[index].fate = fate;
    pending_.emplace_back(index, stmts_[index]);
  }
  std::vector<Insert> inserts_;
  ByteBuffer &out_;
  ByteBuffer spliced_;

  std::array<bool, 256> tag_first_{};  // first bytes of the comment and label markers
  bool empty_tag_ = false;
  bool exact_ = false;  // a class or the registry changed during this compile
  bool have_error_ = false;
  AsmError error_;
  Entry found_;
  std::int64_t line_index_ = 0;
  std::uint64_t stmt_ = 0;
  std::int64_t word_ = 0;
  std::string lowered_;
  std::vector<std::string_view> toks_;
  std::string piece_;
  std::vector<std::unique_ptr<std::string>> cleaned_;  // texts without carriage returns
  struct RowWords {
    std::size_t n = 0;  // 0: not known yet
    char bytes[24];
  };
  std::vector<RowWords> row_words_ = std::vector<RowWords>(rows().size());
  StatementCache cache_;
  // The mnemonic of the line before, when its statement read no operand
  // and its words were known: a line that starts with the same bytes is the
  // same statement, without a look-up.
  struct Repeat {
    std::uint64_t bytes = 0;  // the mnemonic as written, zero-padded
    std::size_t len = 0;      // 0: none
    Entry entry;
  } repeat_;
  bool repeats(const char *p, const char *eol, const char *end) const {
    if (end - p < 8) return false;
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if (std::endian::native == std::endian::little && repeat_.len < 8)
      x &= (std::uint64_t{1} << (8 * repeat_.len)) - 1;
    // (a shorter line holds its line feed among these bytes: no match)
    if (x != repeat_.bytes) return false;
    const char *after = p + repeat_.len;
    return after == eol || is_separator(*after);
  }
  void repeat_statement(std::int64_t li, const char *begin, const char *eol);
  void remember_repeat(std::string_view first, const Entry &e, const RowFacts &f) {
    if (f.nparams != 0 || in_.generic_lookup || first.size() > 8 || std::endian::native != std::endian::little) return;
    repeat_.bytes = 0;
    std::memcpy(&repeat_.bytes, first.data(), first.size());
    repeat_.len = first.size();
    repeat_.entry = e;
  }
};

void Compiler::refresh_tag_filter() {
  tag_first_.fill(false);
  empty_tag_ = false;
  for (const auto *tags : {&in_.comment_tags, &in_.section_tags})
    for (std::string_view t : *tags) {
      if (t.empty())
        empty_tag_ = true;
      else
        tag_first_[static_cast<unsigned char>(t[0])] = true;
    }
}

std::string_view Compiler::lower_of(std::string_view t) {
  if (is_ascii(t))
    ascii_lower(t, lowered_);
  else
    lowered_ = host_.lower(t);
  return lowered_;
}

void Compiler::count_error(const Row &row, std::int64_t li, std::string_view line) {
  const Row &ir = all_[static_cast<std::size_t>(row.init_row)];
  throw AsmError{false, statement_prefix_of_line(li, row.eff_mnemonic, line) +
                            operand_count_detail(row.eff_mnemonic, ir.params)};
}

void Compiler::unknown_mnemonic(std::int64_t li, std::string_view line, std::string_view first) {
  std::string msg = "in line ";
  append_int(msg, li);
  msg += ": ";
  msg += line;
  msg += " \n";
  msg += first;
  msg += " con`t be found";
  throw AsmError{false, std::move(msg)};
}

void Compiler::after_user_code() {
  if (!host_.changed()) return;
  exact_ = true;
  host_.reload(in_, map_);
  refresh_tag_filter();
  repeat_ = Repeat{};
}

const Entry *Compiler::lookup(std::string_view first, const char *end) {
  bool done = false;
  if (!in_.generic_lookup) {
    const Entry *e = map_.find_lower_short(first, static_cast<std::size_t>(end - first.data()), done);
    if (done) return e;
  }
  std::string_view key = lower_of(first);
  if (!in_.generic_lookup) return map_.find(key);
  const bool found = host_.lookup(key, found_);
  after_user_code();
  return found ? &found_ : nullptr;
}

void Compiler::read_text(std::string_view text, bool last_segment_is_line) {
  const char *p = text.data();
  const char *end = p + text.size();
  while (true) {
    if (p == end && !last_segment_is_line) return;
    bool carriage_return = false;
    const char *eol = line_end_of(p, end, carriage_return);
    if (carriage_return) {
      // Carriage returns are dropped wherever they stand; the lines before
      // this one had none, so the rest of the text is read without them.
      cleaned_.push_back(std::make_unique<std::string>(without_cr(std::string_view(p, static_cast<std::size_t>(end - p)))));
      return read_text(*cleaned_.back(), last_segment_is_line);
    }
    read_line(p, eol, end);
    if (eol == end) return;
    p = eol + 1;
  }
}

void Compiler::add_statement(std::int64_t li, const char *begin, const char *eol, const Entry &e, std::size_t obj,
                             Fate fate) {
  Statement s{out_.size(), li, begin, {static_cast<std::size_t>(eol - begin)}, e.cls, static_cast<std::int16_t>(e.row), fate};
  if (fate == Fate::object) s.obj = obj;
  stmts_.push_back(s);
}

void Compiler::repeat_statement(std::int64_t li, const char *begin, const char *eol) {
  const Entry e = repeat_.entry;
  const RowFacts &f = facts_[static_cast<std::size_t>(e.row)];
  lay_out(f.words);
  add_statement(li, begin, eol, e, 0, Fate::packed);
  const RowWords &known = row_words_[static_cast<std::size_t>(e.row)];
  out_.append_words(known.bytes, known.n);
}

void Compiler::read_line(const char *begin, const char *eol, const char *end) {
  const std::int64_t li = line_index_++;
  const char *p = skip_separators(begin, eol);
  if (p == eol) return;
  if (repeat_.len && !have_error_ && repeats(p, eol, end)) return repeat_statement(li, begin, eol);
  const char *first_end = token_end_in_line(p, eol, end);
  const std::string_view first(p, static_cast<std::size_t>(first_end - p));
  if (empty_tag_ || tag_first_[static_cast<unsigned char>(first[0])]) {
    if (is_tagged(first, in_.comment_tags)) return;
    if (is_tagged(first, in_.section_tags)) return add_label(lower_of(first));
  }
  const Entry *found = lookup(first, end);
  const std::string_view line(begin, static_cast<std::size_t>(eol - begin));
  if (!found) unknown_mnemonic(li, line, first);
  const Entry e = *found;  // the map may be rebuilt by user code below
  if (e.row < 0) return object_line(e, line, li);
  const RowFacts &f = facts_[static_cast<std::size_t>(e.row)];
  if (f.nparams > kMaxOps) throw std::logic_error("instruction row with too many operands");
  Token ops[kMaxOps];
  const std::size_t got = read_line_tokens(first_end, eol, end, ops, f.nparams);
  if (f.kind == Kind::comment) return;
  if (f.kind == Kind::section) {
    if (got < f.nparams || got == 0) count_error(all_[static_cast<std::size_t>(e.row)], li, line);
    return add_label(lower_of(ops[0].view()));
  }
  if (f.hooked) {
    if (f.init == InitKind::fail_always) throw AsmError{true, kNoActiveException};
    if (got < f.nparams) count_error(all_[static_cast<std::size_t>(e.row)], li, line);
    if (f.init == InitKind::fail_with_operand) throw AsmError{true, kNoActiveException};
  }
  const std::int64_t words = f.words;
  lay_out(words);
  const std::size_t index = stmts_.size();
  add_statement(li, begin, eol, e, 0, Fate::packed);
  if (f.kind == Kind::base) return;
  if (have_error_) return hold(index, Fate::later);
  RowWords &known = row_words_[static_cast<std::size_t>(e.row)];
  if (known.n) {
    out_.append_words(known.bytes, known.n);
    return remember_repeat(first, e, f);
  }
  if (f.address) {
    hold(index, Fate::address);
    return out_.append_zeros(static_cast<std::size_t>(8 * words));
  }
  // a statement whose operands this program already had: its words again
  std::string_view key;
  std::size_t slot = StatementCache::kNone;
  if (got > 0 && cache_.active()) {
    key = std::string_view(ops[0].p, static_cast<std::size_t>(ops[got - 1].p + ops[got - 1].n - ops[0].p));
    std::size_t n;
    if (const char *w = cache_.find(e.row, key, static_cast<std::size_t>(end - key.data()), n, slot))
      return out_.append_words(w, n);
  }
  char made[kMaxStatementBytes];
  std::size_t n;
  try {
    n = builtin_words(static_cast<std::size_t>(e.row), ops, got, line, li, table_, in_.header_len, host_, made);
  } catch (const NeedSlow &) {
    return hold(index, Fate::slow);
  } catch (AsmError &err) {
    hold(index, Fate::failed);
    have_error_ = true;
    error_ = std::move(err);
    return;
  }
  out_.append_words(made, n);
  if (!key.empty()) return cache_.add(slot, e.row, made, n);
  // words that no operand changes are made once per compile
  if (f.constant && n > 0 && n <= sizeof(known.bytes)) {
    std::memcpy(known.bytes, made, n);
    known.n = n;
  }
}

void Compiler::object_line(const Entry &e, std::string_view line, std::int64_t li) {
  split_tokens(line, toks_);
  const Ops ops = Ops(toks_).subspan(1);
  Host::Made made = host_.make(e, ops, li);
  after_user_code();
  if (made.kind == Kind::comment) return;
  if (made.kind == Kind::section) {
    add_label(made.label);
    return;
  }
  lay_out(made.words);
  add_statement(li, line.data(), line.data() + line.size(), e, made.id, Fate::object);
  hold(stmts_.size() - 1, Fate::object);
}

// ---------------------------------------------------------------- after reading

void Compiler::through_object(const Statement &s, std::size_t room) {
  split_tokens(std::string_view(s.text, s.len), toks_);
  const std::size_t id = host_.materialize(s.entry(), Ops(toks_).subspan(1), s.line);
  piece_.clear();
  host_.bytes_of_object(id, piece_);
  inserts_.push_back({s.out_pos, room, piece_});
  after_user_code();
}

void Compiler::pack_in_core(const Statement &s, std::size_t room) {
  const Row &row = all_[static_cast<std::size_t>(s.row)];
  const std::string_view line(s.text, s.len);
  const char *end = s.text + s.len;
  const char *first_end = token_end(skip_separators(s.text, end), end);
  Token ops[kMaxOps];
  const std::size_t got = read_tokens(first_end, end, ops, row.nparams);
  char made[kMaxStatementBytes];
  std::size_t n;
  try {
    n = builtin_words(static_cast<std::size_t>(s.row), ops, got, line, s.line, table_, in_.header_len, host_, made);
  } catch (const NeedSlow &) {
    return through_object(s, room);
  }
  piece_.assign(made, n);
  if (room && piece_.size() == room) {
    std::memcpy(out_.data() + s.out_pos, piece_.data(), room);
    return;
  }
  inserts_.push_back({s.out_pos, room, piece_});
}

// Settles statement i in statement order; the first fault ends the compile.
void Compiler::settle(const Statement &s) {
  const auto room = [&] {
    return s.row >= 0 ? static_cast<std::size_t>(8 * all_[static_cast<std::size_t>(s.row)].eff_abi_count) : 0;
  };
  switch (s.fate) {
    case Fate::packed:
      if (exact_ && !host_.row_usable(s.entry())) {
        const Row &row = all_[static_cast<std::size_t>(s.row)];
        through_object(s, row.kind == Kind::instr ? room() : 0);
      }
      return;
    case Fate::failed:
      if (!exact_ || host_.row_usable(s.entry())) throw error_;
      return through_object(s, 0);
    case Fate::later:
      if (exact_ && !host_.row_usable(s.entry())) return through_object(s, 0);
      return pack_in_core(s, 0);
    case Fate::address:
      if (exact_ && !host_.row_usable(s.entry())) return through_object(s, room());
      return pack_in_core(s, room());
    case Fate::slow:
      return through_object(s, 0);
    case Fate::object:
      piece_.clear();
      host_.bytes_of_object(s.obj, piece_);
      inserts_.push_back({s.out_pos, 0, piece_});
      return after_user_code();
  }
}

void Compiler::pack() {
  constexpr std::size_t kAhead = 8;
  std::size_t next = 0;  // next entry of pending_
  std::size_t i = 0;     // next statement
  while (true) {
    if (exact_) {
      // a class changed: every statement from here on is checked
      for (; i < stmts_.size(); ++i) settle(stmts_[i]);
      return;
    }
    if (next == pending_.size()) return;
    // the line of a statement some way ahead, read long ago: fetched while
    // this one is packed
    if (next + kAhead < pending_.size()) __builtin_prefetch(pending_[next + kAhead].second.text);
    const auto &[index, s] = pending_[next++];
    settle(s);
    i = index + 1;
  }
}

// Removes the room left for statements packed through objects and splices
// their bytes in.
std::string_view Compiler::splice() {
  if (inserts_.empty()) return out_.view();
  ByteBuffer &result = spliced_;
  std::size_t total = out_.size();
  for (auto &ins : inserts_) total += ins.bytes.size();
  result.reserve(total);
  std::size_t pos = 0;
  for (auto &ins : inserts_) {
    result.append(out_.data() + pos, ins.pos - pos);
    result.append(ins.bytes.data(), ins.bytes.size());
    pos = ins.pos + ins.replace;
  }
  result.append(out_.data() + pos, out_.size() - pos);
  return result.view();
}

std::string_view Compiler::run() {
  table_.clear();
  table_.begin_layout(in_.header_len);
  const std::string_view program = in_.program, header = in_.header;
  // room for the words: a byte of words per byte of text holds programs
  // with operands or notes (a bare "nop" line needs two, and the room grows
  // where needed); the room stays for the next compile up to a limit
  out_.reserve(std::min(header.size() + program.size() + 64, kKeptOutput));
  read_text(header, false);
  read_text(program, true);
  table_.end_layout(word_);
  host_.read_done();
  pack();
  return splice();
}

}  // namespace

void compile(CompileInput &in, MnemonicMap &map, JumpTable &table, Host &host,
             const std::function<void(std::string_view)> &take_words) {
  thread_local Lists kept;
  Lists own;
  Lists &lists = kept.busy ? own : kept;
  struct Release {
    Lists &l;
    ~Release() {
      if (l.out.capacity() > kKeptOutput) l.out = ByteBuffer();
      l.busy = false;
    }
  } release{lists};
  lists.busy = true;
  Compiler c(in, map, table, host, lists);
  take_words(c.run());
}

}  // namespace velmora::asmb
