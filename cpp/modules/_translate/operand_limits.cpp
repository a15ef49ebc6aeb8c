// No line the translator writes holds an operand the assembler refuses: each
// line of a built-in instruction is tried against the assembler's own fields
// (core/assembler/operand_fit.h), and a value out of range is refused here,
// where the instruction still knows its kernel line, in the kernel's report
// ("in kernel NAME, line N, "statement":" and the message): what the value is,
// in the sequencer's unit and in the kernel's, and the range it may take. An
// operand the assembler cannot read (a register beyond %A7, an event or a jump
// target it does not know, a text that is no number) is refused the same way,
// with the operands the instruction takes there. A play's amplitude is given
// in the kernel's range, 0 to 1 (full scale), whatever the field would hold.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/assembler/numbers.h"
#include "core/text_hash.h"
#include "core/ir/instruction_table.h"
#include "core/assembler/operand_fit.h"
#include "core/assembler/tables.h"
#include "core/assembler/tokens.h"
#include "core/checkers/value_limits.h"
#include "core/numeric.h"
#include "modules/_translate/translate.h"
#include "runtime/py/helpers.h"
#include "runtime/ir/kernel_report.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::translate {

namespace {

namespace asmb = velmora::asmb;

enum class Unit { none, cycles, amplitude, bytes, frequency };

struct Meaning {
  std::string_view mnemonic;  // "*": any
  const char *name;           // "*": any
  int index;                    // position among the operands, -1: any
  const char *what;
  Unit unit;
};

// What an operand is to a physicist. A capture's line reads "capi mask
// acquisition delay play flags" whatever its fields are called.
constexpr Meaning kMeanings[] = {
    {ir::mnemonic<ir::Kind::IRDelay>(), "num", -1, "wait", Unit::cycles},
    {"capi", "*", 0, "channel mask", Unit::none},
    {"capi", "*", 1, "acquisition width", Unit::cycles},
    {"capi", "*", 2, "capture delay", Unit::cycles},
    {"capi", "*", 3, "play window of the capture", Unit::cycles},
    {"capi", "*", 4, "store flags", Unit::none},
    {"capij", "*", 1, "acquisition width", Unit::cycles},
    {"capij", "*", 2, "capture delay", Unit::cycles},
    {"capij", "*", 3, "play window of the capture", Unit::cycles},
    {"*", "chnl", -1, "channel mask", Unit::none},
    {"*", "amp", -1, "amplitude code", Unit::amplitude},
    {"*", "frame", -1, "frame number", Unit::none},
    {"*", "length", -1, "envelope length", Unit::none},
    {"*", "bias", -1, "bias", Unit::none},
    {"*", "freq", -1, "frequency word", Unit::frequency},
    {"*", "phase", -1, "phase word", Unit::none},
    {"plyiddr", "addr", -1, "waveform-memory address", Unit::bytes},
    {"lodiddr", "addr", -1, "waveform-memory address", Unit::bytes},
    {"plyi", "addr", -1, "envelope address", Unit::none},
    {"plyic", "addr", -1, "envelope address", Unit::none},
    {"*", "last_page", -1, "bytes of the last waveform-memory page", Unit::bytes},
    {"*", "times", -1, "waveform-memory page count", Unit::none},
    {"plyiddr", "delay", -1, "delay before the waveform-memory play", Unit::cycles},
    {"*", "fifo", -1, "waveform FIFO number", Unit::none},
    {"*", "trig_source", -1, "trigger source", Unit::none},
    {"*", "shot_num", -1, "trigger shot count", Unit::none},
    {"*", "trig_width", -1, "trigger width", Unit::none},
    {"gtsi", "period", -1, "trigger period", Unit::none},
    {"gtsi", "delay", -1, "trigger delay", Unit::none},
    {"*", "ch_choose", -1, "trigger channel mask", Unit::none},
    {"*", "dds_id", -1, "frame channel", Unit::none},
    {"*", "threshold", -1, "judgement threshold", Unit::none},
    {"*", "rot_i", -1, "rotation part", Unit::none},
    {"*", "rot_q", -1, "rotation part", Unit::none},
    {"lopi", "value", -1, "loop count minus one", Unit::none},
    {"lopid", "value", -1, "loop count minus one", Unit::none},
    {"lopit", "value", -1, "loop count minus one", Unit::none},
    {"lopiq", "value", -1, "loop count minus one", Unit::none},
    {"*", "value", -1, "immediate value", Unit::none},
    {"*", "src", -1, "immediate value", Unit::none},
};

constexpr double kCycleSeconds = 4e-9;
constexpr double kFullScale = static_cast<double>(velmora::checkers::kPlayAmpMax);
constexpr double kHertzPerWord = 8e9 / 4294967296.0;  // a frequency word counts 2^-32 of 8 GHz

const Meaning *meaning_of(const asmb::OperandMisfit &m) {
  for (const Meaning &x : kMeanings) {
    const bool mnemonic = x.mnemonic == "*" || m.mnemonic == x.mnemonic;
    const bool name = std::string_view(x.name) == "*" || m.name == x.name;
    const bool index = x.index < 0 || static_cast<std::size_t>(x.index) == m.index;
    if (mnemonic && name && index) return &x;
  }
  return nullptr;
}

// " cycles of 4 ns" and the like, after a number.
const char *unit_text(Unit u) {
  switch (u) {
    case Unit::cycles: return " cycles of 4 ns";
    case Unit::bytes: return " bytes";
    default: return "";
  }
}

// A number of the kernel's unit, to twelve digits ("99.999999972").
std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

// The value in the kernel's unit: "amplitude -2", "100 s"; "" when the
// operand has no other unit than its own.
std::string in_kernel_unit(Unit u, double v, bool with_name = true) {
  switch (u) {
    case Unit::cycles: return short_number(v * kCycleSeconds) + (with_name ? " s" : "");
    case Unit::amplitude: return (with_name ? "amplitude " : "") + short_number(v / kFullScale);
    case Unit::frequency: return short_number(v * kHertzPerWord) + (with_name ? " Hz" : "");
    default: return "";
  }
}

// A play's amplitude as a kernel gives it: 0 to 1, full scale the code 32767.
std::string amplitude_range() {
  return "amplitude 0 to 1 (the codes 0 to " + num::int_str(velmora::checkers::kPlayAmpMax) + ")";
}

// "!E0 to !E15, !DRED, !PLED and !EVTG": the events the assembler knows.
std::string event_names() {
  std::string s;
  const auto &all = asmb::kEvents;
  std::size_t numbered = 0;
  while (numbered < all.size() && all[numbered].name[1] == 'E' && all[numbered].name[2] >= '0' &&
         all[numbered].name[2] <= '9')
    ++numbered;
  if (numbered > 0) s = std::string(all[0].name) + " to " + all[numbered - 1].name;
  for (std::size_t i = numbered; i < all.size(); ++i)
    s += (s.empty() ? "" : (i + 1 == all.size() ? " and " : ", ")) + std::string(all[i].name);
  return s;
}

// An operand the assembler cannot read, by the kind the instruction takes.
std::string unreadable(const asmb::OperandMisfit &m, std::string_view text) {
  const std::string quoted = "\"" + m.value + "\"";
  const std::string takes = "\"" + m.mnemonic + "\" takes ";
  switch (m.what) {
    case asmb::Misfit::register_name:
      return "the register " + quoted + " is not one of the sequencer's: " + takes + "a general register %A0 to %A" +
             num::int_str(m.hi) + " (register 0 to " + num::int_str(m.hi) + ", " + num::int_str(m.hi + 1) +
             " registers)";
    case asmb::Misfit::event:
      return "the event " + quoted + " is not one of the sequencer's: " + takes + "the events " + event_names() +
             ", joined by \"|\"";
    case asmb::Misfit::target:
      return "the jump target " + quoted + " is no line of the program: " + takes + "\"$\" and a line number";
    case asmb::Misfit::count:
      return "the line \"" + std::string(text) + "\" gives " + num::int_str(static_cast<std::int64_t>(m.index)) +
             " operands: " + takes + num::int_str(m.lo) + " (the first missing: " + m.name + ")";
    default:
      break;
  }
  const Meaning *meaning = meaning_of(m);
  std::string what = meaning ? meaning->what : "operand '" + m.name + "'";
  std::string s = "the " + what + " " + quoted + " is not a whole number: " + takes;
  if (m.lo == 0 && m.hi == 0) return s + "a whole number there";
  if (meaning && meaning->unit == Unit::amplitude) return s + amplitude_range();
  return s + num::int_str(m.lo) + " to " + num::int_str(m.hi) + unit_text(meaning ? meaning->unit : Unit::none);
}

std::string message(const asmb::OperandMisfit &m, std::string_view text) {
  if (m.what != asmb::Misfit::range) return unreadable(m, text);
  const Meaning *meaning = meaning_of(m);
  const Unit unit = meaning ? meaning->unit : Unit::none;
  std::string what = meaning ? meaning->what : "operand '" + m.name + "'";
  std::string s = "the " + what + " " + m.value + unit_text(unit);
  std::int64_t v = 0;
  if (asmb::parse_number(m.value, v) == asmb::NumStatus::ok && unit != Unit::none && unit != Unit::bytes)
    s += " (" + in_kernel_unit(unit, static_cast<double>(v)) + ")";
  if (unit == Unit::amplitude) return s + " is out of range: \"" + m.mnemonic + "\" takes " + amplitude_range();
  s += " is out of range: \"" + m.mnemonic + "\" takes " + num::int_str(m.lo) + " to " + num::int_str(m.hi) +
       unit_text(unit);
  if (unit == Unit::cycles || unit == Unit::frequency)
    s += " (" + in_kernel_unit(unit, static_cast<double>(m.lo), false) + " to " +
         in_kernel_unit(unit, static_cast<double>(m.hi)) + ")";
  return s;
}

// The line with each operand only the interpreter reads as a number (digits
// beyond ASCII) written as int() reads it, in ASCII decimal, and one int()
// does not read as "?" (no number); `originals[k]` holds operand k as written
// where it was changed. False when no operand is such.
bool as_the_interpreter_reads(std::string_view text, std::string &line, std::vector<std::string> &originals) {
  constexpr std::size_t kMaxTokens = 17;
  asmb::Token tokens[kMaxTokens];
  const std::size_t n = asmb::read_tokens(text.data(), text.data() + text.size(), tokens, kMaxTokens);
  bool changed = false;
  line.clear();
  originals.assign(n > 0 ? n - 1 : 0, std::string());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view t = tokens[i].view();
    if (i > 0) line += ' ';
    if (i == 0 || asmb::is_ascii(t) || t[0] == '%' || t[0] == '!' || t[0] == '$' || t[0] == '.') {
      line += t;
      continue;
    }
    py::object s = rt::steal(PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "replace"));
    PyObject *v = PyLong_FromUnicodeObject(s.ptr(), asmb::number_base(t));
    if (v) {
      py::object value = rt::steal(v);
      py::object digits = rt::steal(PyObject_Str(value.ptr()));
      Py_ssize_t size = 0;
      const char *d = PyUnicode_AsUTF8AndSize(digits.ptr(), &size);
      if (!d) throw py::error_already_set();
      line.append(d, static_cast<std::size_t>(size));
    } else {
      if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
      PyErr_Clear();
      line += '?';
    }
    originals[i - 1] = std::string(t);
    changed = true;
  }
  return changed;
}

// Whether the statement packs; a misfit is told in `m`.
asmb::Fit fit_of(std::string_view text, asmb::OperandMisfit &m) {
  const asmb::Fit fit = asmb::operand_fit(text, m);
  if (fit != asmb::Fit::unknown) return fit;
  std::string line;
  std::vector<std::string> originals;
  if (!as_the_interpreter_reads(text, line, originals)) return fit;
  const asmb::Fit again = asmb::operand_fit(line, m);
  if (again == asmb::Fit::misfit && m.what != asmb::Misfit::count && m.index < originals.size() &&
      !originals[m.index].empty())
    m.value = originals[m.index];
  return again;
}

}  // namespace

namespace {
constexpr std::size_t kKeptFits = 4096;     // texts whose answer is kept (then the table starts afresh)
constexpr std::size_t kKeptTextSize = 256;  // longer texts are tried every time
}  // namespace

bool operands_fit(std::string_view text) {
  // The answer depends on the text alone (the assembler's fixed tables): the
  // texts a process translates again and again are tried once.
  static auto *const kept = new std::unordered_map<std::string, bool, velmora::TextHash, std::equal_to<>>();
  if (auto it = kept->find(text); it != kept->end()) return it->second;
  asmb::OperandMisfit m;
  const bool fits = fit_of(text, m) != asmb::Fit::misfit;
  if (text.size() <= kKeptTextSize) {
    if (kept->size() >= kKeptFits) kept->clear();
    kept->emplace(std::string(text), fits);
  }
  return fits;
}

void check_operands(PyObject *item, std::string_view text, PyObject *kernel) {
  asmb::OperandMisfit m;
  if (fit_of(text, m) != asmb::Fit::misfit) return;
  rt::refuse_at_kernel_line(kernel, item, rt::shared().assembly_error, message(m, text));
}

}  // namespace velmora::bind::translate
