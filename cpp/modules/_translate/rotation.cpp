// The judgement rotation reaches the assembler as whole numbers: the IR
// prints the parts of a complex rotation as float text ("prot 0xff 1.0 0.0"),
// while the assembler reads integers. A whole part is written as an integer;
// a part that is not whole is refused here, in the kernel's report at the
// statement that made it, since the sequencer's fixed-point scale for
// rotations is not known to the compiler.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/numeric.h"
#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/kernel_report.h"

namespace velmora::bind::translate {

namespace {

bool is_integer_literal(std::string_view t) {
  std::size_t i = (t.size() > 1 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// The instruction of `ov.set_judge` keeps its `line` (the front end gives
// none to the instructions of a tuple); the report finds the statement by the
// line the front end noted beside it (rt::kernel_line_of).
[[noreturn]] void refuse(PyObject *item, std::string_view text, std::string_view part, const char *why,
                         PyObject *kernel) {
  py::object own = rt::field(item, keys().kernel);
  PyObject *k = own.is_none() ? kernel : own.ptr();
  rt::refuse_at_kernel_line(k, item, rt::shared().assembly_error,
                            "the rotation part " + std::string(part) + " of \"" + std::string(text) + "\" " + why +
                                "; the sequencer takes whole rotation values");
}

}  // namespace

bool rotation_text(PyObject *item, std::string_view t, std::string &out, PyObject *kernel) {
  // tokens as the assembler cuts them: blanks and commas separate
  std::vector<std::pair<std::size_t, std::size_t>> tokens;
  for (std::size_t i = 0; i < t.size() && tokens.size() < 4;) {
    while (i < t.size() && (t[i] == ' ' || t[i] == ',')) ++i;
    std::size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != ',') ++j;
    if (j > i) tokens.emplace_back(i, j - i);
    i = j;
  }
  if (tokens.empty() || t.substr(tokens[0].first, tokens[0].second) != "prot") return false;
  std::size_t copied = 0;
  bool changed = false;
  for (std::size_t k = 2; k < tokens.size(); ++k) {
    const std::string_view part = t.substr(tokens[k].first, tokens[k].second);
    if (is_integer_literal(part)) continue;
    const std::string buf(part);
    char *end = nullptr;
    const double v = std::strtod(buf.c_str(), &end);
    if (end != buf.c_str() + buf.size() || !std::isfinite(v)) refuse(item, t, part, "is not a number", kernel);
    if (std::floor(v) != v) refuse(item, t, part, "is not a whole number", kernel);
    std::int64_t whole = 0;
    if (num::to_int64(v, whole) != num::IntStatus::ok) refuse(item, t, part, "is too large", kernel);
    if (!changed) out.clear();
    out.append(t.substr(copied, tokens[k].first - copied));
    out += num::int_str(whole);
    copied = tokens[k].first + tokens[k].second;
    changed = true;
  }
  if (changed) out.append(t.substr(copied));
  return changed;
}

}  // namespace velmora::bind::translate
