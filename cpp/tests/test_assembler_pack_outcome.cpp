// The assembler's packing told by its outcome (builtin_outcome) against the
// same packing that throws (builtin_words), and the compiler's operand check
// of the lines a kernel gives, which takes no exception on its way: every
// exception thrown in this program is counted, so a check that throws one
// (and catches it) is seen.
#include <dlfcn.h>

#include <cctype>
#include <string>
#include <string_view>
#include <typeinfo>

#include "check.h"
#include "core/assembler/builtin_words.h"
#include "core/assembler/direct_pack.h"
#include "core/assembler/operand_fit.h"
#include "core/assembler/tables.h"

using namespace velmora::asmb;

namespace {

long g_throws = 0;

}  // namespace

// Counts every exception thrown in the program (the core's included), then
// throws it as the runtime does; visible, so that the core library's throws
// come here.
namespace __cxxabiv1 {
extern "C" [[noreturn, gnu::visibility("default")]] void __cxa_throw(void *object, std::type_info *type, void (*destroy)(void *)) {
  ++g_throws;
  using Throw = void (*)(void *, std::type_info *, void (*)(void *));
  static const Throw next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  next(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1

namespace {

class LowerHost final : public Host {
 public:
  std::string lower(std::string_view text) override {
    std::string s(text);
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  bool lookup(std::string_view, Entry &) override { return false; }
  Made make(const Entry &, Ops, std::int64_t) override { return {}; }
  std::size_t materialize(const Entry &, Ops, std::int64_t) override { return 0; }
  void read_done() override {}
  void bytes_of_object(std::size_t, std::string &) override {}
  bool changed() override { return false; }
  void reload(CompileInput &, MnemonicMap &) override {}
  bool row_usable(const Entry &) override { return true; }
};

std::size_t row_of(std::string_view key) {
  const auto &all = rows();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].key == key) return i;
  return all.size();
}

// The outcome builtin_words gives by its words or its exception.
PackOutcome thrown_outcome(std::size_t row, const Token *ops, std::size_t n, std::string_view line,
                           const JumpTable &table, Host &host) {
  char dst[kMaxStatementBytes];
  try {
    builtin_words(row, ops, n, line, 1, table, 3, host, dst);
    return PackOutcome::packs;
  } catch (const AsmError &e) {
    const bool range = e.msg.find("format requires") != std::string::npos ||
                       e.msg.find("channel mask must be") != std::string::npos;
    return range ? PackOutcome::out_of_range : PackOutcome::refused;
  } catch (const NeedSlow &) {
    return PackOutcome::slow;
  }
}

struct PackCase {
  const char *line;
  PackOutcome outcome;
};

constexpr PackCase kPackCases[] = {
    {"plyi 0 0 2 16383 0 0 0", PackOutcome::packs},
    {"plyi 0 0 2 16383.5 0 0 0", PackOutcome::refused},
    {"plyi 0 0 2 -0.0 0 0 0", PackOutcome::refused},
    {"plyi 0 0 2 65536 0 0 0", PackOutcome::out_of_range},
    {"plyi 0 0 2 -1 0 0 0", PackOutcome::out_of_range},
    {"plyi 0 0 2 99999999999999999999 0 0 0", PackOutcome::slow},
    {"plyi 0 0 2 \xd9\xa3 0 0 0", PackOutcome::slow},  // a non-ASCII digit: the interpreter reads it
    {"plyi 0 0 2 16383.5 0 0 99999999999999999999", PackOutcome::refused},  // the first fault holds
    {"plyi 0 0 99999999999999999999 16383.5 0 0 0", PackOutcome::slow},
    {"plyi 0 0 2 65536 0 0 16383.5", PackOutcome::refused},
    {"witi 18", PackOutcome::packs},
    {"witi 2147483648", PackOutcome::out_of_range},
    {"witi 1_000", PackOutcome::packs},
    {"witi 18.5", PackOutcome::refused},
    {"capi 1 256 0 256 0", PackOutcome::packs},
    {"capi 256 1 1 1 0", PackOutcome::out_of_range},
    {"cap 0 1_000", PackOutcome::packs},
    {"gtg 255", PackOutcome::packs},
    {"gtg 256", PackOutcome::out_of_range},  // the channel mask's own refusal
    {"gtg !E0", PackOutcome::packs},
    {"gtg !NOPE", PackOutcome::refused},
    {"movi %A1 5", PackOutcome::packs},
    {"movi %A9 5", PackOutcome::refused},
    {"movi %a1 5.5", PackOutcome::refused},
    {"swi 7 &4", PackOutcome::packs},
    {"swi 7 4", PackOutcome::refused},
    {"swi 7 &99999999999999999999", PackOutcome::slow},
    {"fmsi 0 4294967296 0", PackOutcome::out_of_range},
};

}  // namespace

CORE_TEST("assembler.pack_outcome_is_what_the_throwing_packing_gives") {
  LowerHost host;
  for (const bool direct : {true, false}) {
    set_direct_packing(direct);
    for (const PackCase &c : kPackCases) {
      CHECK_SCOPE(std::string(c.line) + (direct ? " (direct)" : " (general)"));
      const std::string_view line(c.line);
      Token tokens[16];
      const std::size_t n = read_tokens(line.data(), line.data() + line.size(), tokens, 16);
      std::string key(tokens[0].view());
      const std::size_t row = row_of(key);
      CHECK(row < rows().size());
      if (row >= rows().size()) continue;
      JumpTable table;
      const long before = g_throws;
      CHECK_EQ(builtin_outcome(row, tokens + 1, n - 1, line, table, 3, host), c.outcome);
      CHECK_EQ(g_throws, before);
      CHECK_EQ(thrown_outcome(row, tokens + 1, n - 1, line, table, host), c.outcome);
    }
  }
  set_direct_packing(true);
}

CORE_TEST("assembler.operand_check_of_kernel_lines_takes_no_exception") {
  struct FitCase {
    const char *line;
    Fit fit;
  };
  // lines as the translator writes them: plays with float amplitudes among them
  constexpr FitCase kLines[] = {
      {"plyi 0 0 2 16383.5 0 0 0", Fit::unknown},
      {"plyic 1 64 16 32767.0 0 536871 326", Fit::unknown},
      {"plyi 0 0 2 16383 0 0 0", Fit::fits},
      {"plyi 0 0 2 65536 0 0 0", Fit::misfit},
      {"plyi 0 0 2 0 0 0 65536", Fit::misfit},
      {"witi 18", Fit::fits},
      {"witi -4", Fit::misfit},
      {"witi 2147483648", Fit::misfit},
      {"capi 1 256 0 256 0", Fit::fits},
      {"capi 1 256 250000000 256 0", Fit::misfit},
      {"fmsi 0 53687091 0", Fit::fits},
      {"fmsi 0 99999999999999999999 0", Fit::misfit},
      {"lopi 4294967295 $5", Fit::fits},
      {"gtsi 1 0 31249999 0 0", Fit::misfit},
      {"wtg", Fit::fits},
      {"nop", Fit::fits},
  };
  // the counter sees the core's exceptions
  {
    LowerHost host;
    const std::string_view bad = "witi 18.5";
    Token tokens[2];
    read_tokens(bad.data(), bad.data() + bad.size(), tokens, 2);
    const long before = g_throws;
    CHECK_EQ(thrown_outcome(row_of("witi"), tokens + 1, 1, bad, JumpTable{}, host), PackOutcome::refused);
    CHECK(g_throws > before);
  }
  for (const bool direct : {true, false}) {
    set_direct_packing(direct);
    for (const FitCase &c : kLines) {
      CHECK_SCOPE(std::string(c.line) + (direct ? " (direct)" : " (general)"));
      OperandMisfit m;
      const long before = g_throws;
      CHECK_EQ(operand_fit(c.line, m), c.fit);
      CHECK_EQ(g_throws, before);
    }
  }
  set_direct_packing(true);
}
