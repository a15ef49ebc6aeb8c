/*
 * Turns operand texts into the integers an instruction is packed from, and words the faults for
 * texts that do not read. A resolver writes `out` once it succeeds and fills `detail` when it
 * refuses, so that a statement prefix built here can go in front of that detail. Values and cache
 * addresses share one number reader, whose `slow` answer is handed up with no detail set.
 */
#include "core/assembler/operands.h"

#include "core/assembler/numbers.h"
#include "core/assembler/tables.h"
#include "core/assembler/tokens.h"
#include "core/numeric.h"

namespace velmora::asmb {

void append_int(std::string &out, std::int64_t v) {
  // The longest 64-bit decimal, "-9223372036854775808", takes 20 characters, so 24 bytes hold any
  // value.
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

std::string statement_prefix_of_line(std::int64_t line_index, std::string_view mnemonic, std::string_view line) {
  std::vector<std::string_view> toks;
  split_tokens(line, toks);
  Ops ops(toks);
  // A blank line gives no tokens, and `subspan(1)` of an empty span is undefined, hence the test.
  return statement_prefix(line_index, mnemonic, ops.empty() ? ops : ops.subspan(1));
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
  // Lives as long as the function because `s` and the pieces cut from it view its characters.
  // Blanks go wherever they stand, so "!a | !b" reads as "!a|!b".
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
    // An empty piece fails like an unknown name, so "" and a trailing "|" refuse the whole text.
    std::int64_t bit = (!piece.empty() && piece[0] == '!') ? event_bit(piece) : -1;
    if (bit < 0) {
      detail = " \nevent ";
      detail += piece;
      detail += " con`t be found";
      return false;
    }
    // Events are joined as bits: masks 1 and 4 give 5, and a repeated event changes nothing.
    acc |= bit;
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  out = acc;
  return true;
}

namespace {

// An operand number, or none, or one only the interpreter reads.
Read read_number(std::string_view text, std::int64_t &out) {
  switch (parse_number(text, out)) {
    case NumStatus::ok:
      return Read::ok;
    case NumStatus::slow:
      return Read::slow;
    case NumStatus::bad:
      break;
  }
  return Read::bad;
}

}  // namespace

Read resolve_value(std::string_view text, std::int64_t &out, std::string &detail) {
  // A leading "!" settles the reading as events; a failure there keeps the event detail and is not
  // retried as a number.
  if (!text.empty() && text[0] == '!') return resolve_event(text, out, detail) ? Read::ok : Read::bad;
  const Read r = read_number(text, out);
  if (r != Read::bad) return r;
  detail = " \nreg ";
  detail += text;
  detail += " con`t be format";
  return Read::bad;
}

Read resolve_cache(std::string_view text, std::int64_t &out, std::string &detail) {
  std::string_view shown = text;
  // The "&" is required: "&12" reads as 12, while a bare "12" is refused.
  if (!text.empty() && text[0] == '&') {
    shown = text.substr(1);
    const Read r = read_number(shown, out);
    if (r != Read::bad) return r;
  }
  detail = " \ncache addr ";
  detail += shown;
  detail += " con`t be format";
  return Read::bad;
}

bool resolve_address(std::string_view text, std::string_view lowered, const JumpTable &table,
                     std::int64_t header_len, std::int64_t &out, std::string &detail) {
  // The mark is tested first, so a text without one never reaches the table. The look-up takes the
  // lowered text, the message the written one.
  if (!text.empty() && (text[0] == '$' || text[0] == '.') && table.resolve(lowered, header_len, out)) return true;
  detail = " \nabi addr ";
  detail += text;
  detail += " con`t be format";
  return false;
}

}  // namespace velmora::asmb
