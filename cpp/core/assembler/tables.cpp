/*
 * Turns register and event names into numbers, classifies encoding recipes, and builds the
 * instruction table. The table starts as the compact records in records(), where an instruction
 * states just what differs from its base. On its first call rows() runs build(), which copies the
 * records into Row objects, replaces base names by row positions, and hands the list to finish()
 * to fill in the inherited values. Both steps go front to back, so a base has to be listed before
 * the classes derived from it. The finished table is kept for the life of the process and handed
 * out as const.
 */
#include "core/assembler/tables.h"

#include <string>
#include <unordered_map>

namespace velmora::asmb {

// The value of an entry equals its position, 0 to 15. register_id() spells out the same numbers in
// code and does not read this array, so a change to a name or id has to be made in both places.
const std::array<NamedValue, 16> kRegisters = {{{"%A0", 0},  {"%A1", 1},   {"%A2", 2},   {"%A3", 3},
                                                 {"%A4", 4},  {"%A5", 5},   {"%A6", 6},   {"%A7", 7},
                                                 {"%S0", 8},  {"%PCD", 9},  {"%PDL", 10}, {"%PAL", 11},
                                                 {"%WS", 12}, {"%WL", 13},  {"%WP", 14},  {"%WA", 15}}};

// An "!E" name with number n has the mask 1 << n, for example "!E10" is 1024. The last three names
// are aliases that share the masks 1, 2 and 4 with "!E0", "!E1" and "!E2", so a mask does not
// identify a single name.
const std::array<NamedValue, 19> kEvents = {{{"!E0", 1},      {"!E1", 2},      {"!E2", 4},     {"!E3", 8},
                                              {"!E4", 16},     {"!E5", 32},     {"!E6", 64},    {"!E7", 128},
                                              {"!E8", 256},    {"!E9", 512},    {"!E10", 1024}, {"!E11", 2048},
                                              {"!E12", 4096},  {"!E13", 8192},  {"!E14", 16384},
                                              {"!E15", 32768}, {"!DRED", 1},    {"!PLED", 2},   {"!EVTG", 4}}};

// Matches by length and then by character, without a search. The comparison is case-sensitive, so
// a lower-case name gives -1. The length test comes first because the code below reads name[1] and
// name[2] unconditionally.
int register_id(std::string_view name) noexcept {
  // "%A0".."%A7", "%S0", "%PCD", "%PDL", "%PAL", "%WS", "%WL", "%WP", "%WA"
  if (name.size() < 3 || name.size() > 4 || name[0] != '%') return -1;
  if (name.size() == 3) {
    const char a = name[1], b = name[2];
    // The upper bound is exclusive: with 8 general registers "%A7" gives 7, while "%A8" fails
    // here, matches none of the later tests and ends at -1.
    if (a == 'A' && b >= '0' && b < '0' + kGeneralRegisters) return b - '0';
    if (a == 'S' && b == '0') return 8;
    if (a == 'W') {
      switch (b) {
        case 'S': return 12;
        case 'L': return 13;
        case 'P': return 14;
        case 'A': return 15;
        default: return -1;
      }
    }
    return -1;
  }
  // The name has exactly four characters from here on, which is what makes reading name[3] valid.
  // A text such as "%A10" is rejected by this test.
  if (name[1] != 'P') return -1;
  if (name[2] == 'C' && name[3] == 'D') return 9;
  if (name[2] == 'D' && name[3] == 'L') return 10;
  if (name[2] == 'A' && name[3] == 'L') return 11;
  return -1;
}

// Finds the mask by a linear scan over kEvents. The masks are positive, so -1 cannot be mistaken
// for one.
std::int64_t event_bit(std::string_view name) noexcept {
  // The bounds are the shortest and longest names in kEvents, "!E0" with 3 characters and "!DRED"
  // with 5. A longer name added to the table would be refused here until the bound is raised.
  if (name.size() < 3 || name.size() > 5 || name[0] != '!') return -1;
  for (const auto &e : kEvents)
    if (name == e.name) return e.value;
  return -1;
}

// Looks the text up by the enum's numeric value. The result points to a string literal, so build()
// can keep the pointer in a row. Attr::count_ is not a valid argument, since it would index one
// past the end.
const char *attr_name(Attr a) noexcept {
  static const char *const names[] = {
      "target", "src",   "src_a",  "src_b",     "value",       "offset",   "mask",      "reg",
      "addr",   "addr_reg", "a",   "b",         "c",           "reg_a",    "imm",      "num",       "threshold",
      "dds_id", "freq",  "phase",  "frame",     "length",      "amp",      "bias",      "last_page",
      "times",  "delay", "mode",   "fifo",      "has_load",    "trig_source", "is_load", "ch_choose",
      "period", "trig_width", "chnl", "cap_len", "ply_len",    "rot_i",    "rot_q",     "flag"};
  // Checks the number of texts but not their order. Two swapped texts would still compile and give
  // operands the wrong names, so the list must follow the order of Attr.
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<int>(Attr::count_));
  return names[static_cast<int>(a)];
}

// Having an operand stored under Attr::addr does not decide the answer: lop, plyi and plyiddr have
// one too and give false. A new recipe also gives false until it is listed here.
bool enc_uses_address(Enc e) noexcept {
  switch (e) {
    case Enc::jali:
    case Enc::jali_pad:
    case Enc::jeqi:
    case Enc::blti:
    case Enc::csei:
    case Enc::lopi:
      return true;
    default:
      return false;
  }
}

// The answer concerns the recipe, not the operand binding. SectionFlag stores a flag and still
// counts as constant through Enc::empty, and the "cse", "fms" and "ply" rows do so through the nop
// recipe they inherit, although their binding is of a failing kind.
bool enc_is_constant(Enc e) noexcept {
  switch (e) {
    case Enc::empty:
    case Enc::nop:
    case Enc::stop:
    case Enc::wtg:
    case Enc::wit:
    case Enc::wnt:
    case Enc::wjr:
    case Enc::frst:
    case Enc::drst:
      return true;
    default:
      return false;
  }
}

namespace {

// One record per instruction class, as its class body reads: the class, its
// own mnemonic (nullptr: the key is the lower-cased class name), its base,
// the constants the body sets, its operand binding (`init`: the hook's kind,
// the operands in order with the attribute each is stored under, their names
// where they differ from the attribute's, which are stored upper-cased, fixed
// texts stored besides them, the order of storing) and its field list (`raw`:
// the recipe of encode.h). What a record leaves out it inherits from its base.
struct RowRecord {
  const char *cls;
  const char *mnemonic;
  const char *base = nullptr;
  Kind kind = Kind::instr;
  // Minus one stands for "not set" because zero is a real value: BaseAbi sets a count of 0.
  int abi_count = -1;
  const char *bytes_fmt = nullptr;
  // Zero is a real value for these as well, as in the op_code of "mul" and the loop_reg of "lop".
  // finish() works out inherited values for the first four; enable_judg has no effective
  // counterpart, so "capj" and "capij" state their own.
  int op_id = -1, op_code = -1, loop_reg = -1, long_id = -1, enable_judg = -1;
  // InitKind::store with an empty operand list differs from none. "wtg" uses it to have a binding
  // of its own with zero operands, whereas "wjr" leaves it out and takes over the binding state of
  // NopAbi.
  InitKind init = InitKind::none;  // none: the operand binding is the base's
  std::vector<Attr> operands = {};
  // May be shorter than operands; build() falls back to the attribute's name for positions past
  // its end.
  std::vector<const char *> names = {};  // empty: each operand is named as its attribute
  std::vector<bool> upper = {};          // empty: none upper-cased
  std::vector<Extra> extras = {};
  // Holds positions in operands, not attributes. For "fmsi" the list {1, 2, 0} means freq, then
  // phase, then dds_id.
  std::vector<std::uint8_t> store_order = {};
  // A separate flag is needed because enc defaults to Enc::empty, which is also a real recipe.
  // With raw false, enc and fixed_op of the record have no effect on the effective values.
  bool raw = false;  // false: the field list is the base's
  Enc enc = Enc::empty;
  // Lets one recipe serve several instructions: "jmov", "elw" and "nlw" share Enc::reg_target and
  // differ in this number.
  int fixed_op = 0;
};

using A = Attr;

// Order matters in two ways. A base must precede its derived records, and the first four must stay
// BaseAbi, CommentFlag, SectionFlag and NopAbi, because the header fixes their positions as
// kRowBase to kRowNop. Fields inside a record must follow the order of RowRecord, as designated
// initializers require.
const std::vector<RowRecord> &records() {
  static const std::vector<RowRecord> *table = new std::vector<RowRecord>{
    {.cls = "BaseAbi", .mnemonic = "none", .kind = Kind::base, .abi_count = 0, .bytes_fmt = "iBBBB", .raw = true,
     .enc = Enc::empty},
    {.cls = "CommentFlag", .mnemonic = nullptr, .base = "BaseAbi", .kind = Kind::comment},
    {.cls = "SectionFlag", .mnemonic = nullptr, .base = "BaseAbi", .kind = Kind::section, .init = InitKind::store,
     .operands = {A::flag}},
    {.cls = "NopAbi", .mnemonic = "nop", .base = "BaseAbi", .abi_count = 1, .raw = true, .enc = Enc::nop},
    {.cls = "StopAbi", .mnemonic = "stop", .base = "NopAbi", .raw = true, .enc = Enc::stop},
    // registers and arithmetic
    {.cls = "MovAbi", .mnemonic = "mov", .base = "NopAbi", .init = InitKind::store, .operands = {A::target, A::src},
     .upper = {true, true}, .raw = true, .enc = Enc::mov},
    {.cls = "MoviAbi", .mnemonic = "movi", .base = "NopAbi", .init = InitKind::store,
     .operands = {A::target, A::src}, .upper = {true, false}, .raw = true, .enc = Enc::movi},
    {.cls = "DbgAbi", .mnemonic = "dbg", .base = "NopAbi", .init = InitKind::store, .operands = {A::target},
     .upper = {true}, .raw = true, .enc = Enc::dbg},
    {.cls = "SwiAbi", .mnemonic = "swi", .base = "NopAbi", .init = InitKind::store,
     .operands = {A::value, A::offset}, .raw = true, .enc = Enc::swi},
    {.cls = "SwAbi", .mnemonic = "sw", .base = "NopAbi", .init = InitKind::store, .operands = {A::target, A::offset},
     .raw = true, .enc = Enc::sw},
    {.cls = "LwAbi", .mnemonic = "lw", .base = "NopAbi", .init = InitKind::store, .operands = {A::target, A::offset},
     .raw = true, .enc = Enc::lw},
    {.cls = "AddAbi", .mnemonic = "add", .base = "NopAbi", .op_id = 0x09, .op_code = 0xAA, .init = InitKind::store,
     .operands = {A::target, A::src_a, A::src_b}, .raw = true, .enc = Enc::arith},
    {.cls = "AddiAbi", .mnemonic = "addi", .base = "NopAbi", .op_id = 0x08, .op_code = 0xAA, .init = InitKind::store,
     .operands = {A::target, A::src, A::value}, .raw = true, .enc = Enc::arith_imm},
    {.cls = "SubAbi", .mnemonic = "sub", .base = "AddAbi", .op_id = 0x09, .op_code = 0x55},
    {.cls = "SubiAbi", .mnemonic = "subi", .base = "AddiAbi", .op_id = 0x08, .op_code = 0x55},
    {.cls = "MulAbi", .mnemonic = "mul", .base = "AddAbi", .op_id = 0x0B, .op_code = 0x00},
    {.cls = "MuliAbi", .mnemonic = "muli", .base = "AddiAbi", .op_id = 0x0A, .op_code = 0x00},
    {.cls = "SllAbi", .mnemonic = "sll", .base = "AddAbi", .op_id = 0x0D, .op_code = 0xAA},
    {.cls = "SlliAbi", .mnemonic = "slli", .base = "AddiAbi", .op_id = 0x0C, .op_code = 0xAA},
    {.cls = "SrlAbi", .mnemonic = "srl", .base = "AddAbi", .op_id = 0x0D, .op_code = 0x55},
    {.cls = "SrliAbi", .mnemonic = "srli", .base = "AddiAbi", .op_id = 0x0C, .op_code = 0x55},
    {.cls = "NotAbi", .mnemonic = "not", .base = "NopAbi", .init = InitKind::store, .operands = {A::target, A::src},
     .raw = true, .enc = Enc::not_},
    {.cls = "AndAbi", .mnemonic = "and", .base = "AddAbi", .op_id = 0x10, .op_code = 0xAA},
    {.cls = "AndiAbi", .mnemonic = "andi", .base = "AddiAbi", .op_id = 0x0F, .op_code = 0xAA},
    {.cls = "OrAbi", .mnemonic = "or", .base = "AddAbi", .op_id = 0x10, .op_code = 0x55},
    {.cls = "OriAbi", .mnemonic = "ori", .base = "AddiAbi", .op_id = 0x0F, .op_code = 0x55},
    {.cls = "XorAbi", .mnemonic = "xor", .base = "AddAbi", .op_id = 0x10, .op_code = 0xA5},
    {.cls = "XoriAbi", .mnemonic = "xori", .base = "AddiAbi", .op_id = 0x0F, .op_code = 0xA5},
    {.cls = "EqAbi", .mnemonic = "eq", .base = "AddAbi", .op_id = 0x12, .op_code = 0x00},
    {.cls = "EqiAbi", .mnemonic = "eqi", .base = "AddiAbi", .op_id = 0x11, .op_code = 0x00},
    {.cls = "SltuAbi", .mnemonic = "sltu", .base = "AddAbi", .op_id = 0x14, .op_code = 0x00},
    {.cls = "SltiuAbi", .mnemonic = "sltiu", .base = "AddiAbi", .op_id = 0x13, .op_code = 0x00},
    // jumps, branches, waits and loops
    {.cls = "JalAbi", .mnemonic = "jal", .base = "NopAbi", .init = InitKind::store, .operands = {A::reg},
     .raw = true, .enc = Enc::jal},
    {.cls = "JaliAbi", .mnemonic = "jali", .base = "NopAbi", .bytes_fmt = "IHBB", .init = InitKind::store,
     .operands = {A::addr}, .raw = true, .enc = Enc::jali},
    {.cls = "JrAbi", .mnemonic = "jr", .base = "JalAbi", .abi_count = 3, .raw = true, .enc = Enc::jal_pad},
    {.cls = "JAbi", .mnemonic = "j", .base = "JaliAbi", .abi_count = 3, .raw = true, .enc = Enc::jali_pad},
    {.cls = "BltAbi", .mnemonic = "blt", .base = "NopAbi", .op_id = 0x24, .init = InitKind::store,
     .operands = {A::a, A::b, A::c}, .names = {"reg_a", "reg_b", "reg_c"}, .raw = true, .enc = Enc::blt},
    {.cls = "BltiAbi", .mnemonic = "blti", .base = "NopAbi", .bytes_fmt = "IHBB", .op_id = 0x22,
     .init = InitKind::store, .operands = {A::reg_a, A::imm, A::addr}, .raw = true, .enc = Enc::blti},
    {.cls = "BeqAbi", .mnemonic = "beq", .base = "BltAbi", .op_id = 0x25},
    {.cls = "BeqiAbi", .mnemonic = "beqi", .base = "BltiAbi", .op_id = 0x2B},
    {.cls = "BnqiAbi", .mnemonic = "bnqi", .base = "BltiAbi", .op_id = 0x23},
    {.cls = "JeqAbi", .mnemonic = "jeq", .base = "NopAbi", .init = InitKind::store,
     .operands = {A::reg, A::addr_reg}, .raw = true, .enc = Enc::jeq},
    {.cls = "JeqiAbi", .mnemonic = "jeqi", .base = "NopAbi", .bytes_fmt = "IHBB", .init = InitKind::store,
     .operands = {A::value, A::addr}, .raw = true, .enc = Enc::jeqi},
    {.cls = "JjAbi", .mnemonic = "jj", .base = "JeqAbi", .abi_count = 3, .raw = true, .enc = Enc::jeq_pad},
    {.cls = "JjiAbi", .mnemonic = "jji", .base = "JaliAbi", .abi_count = 3, .raw = true, .enc = Enc::jali_pad},
    {.cls = "CseAbi", .mnemonic = "cse", .base = "NopAbi",
     .init = InitKind::fail_with_operand, .operands = {A::reg}},
    {.cls = "CseiAbi", .mnemonic = "csei", .base = "NopAbi", .bytes_fmt = "IHBB", .init = InitKind::store,
     .operands = {A::value, A::addr}, .raw = true, .enc = Enc::csei},
    {.cls = "JswAbi", .mnemonic = "jsw", .base = "NopAbi", .init = InitKind::store, .operands = {A::reg},
     .raw = true, .enc = Enc::jsw},
    {.cls = "WtgAbi", .mnemonic = "wtg", .base = "NopAbi", .init = InitKind::store, .operands = {}, .raw = true,
     .enc = Enc::wtg},
    {.cls = "WitAbi", .mnemonic = "wit", .base = "NopAbi", .init = InitKind::store, .operands = {}, .raw = true,
     .enc = Enc::wit},
    {.cls = "WitiAbi", .mnemonic = "witi", .base = "NopAbi", .init = InitKind::store, .operands = {A::num},
     .raw = true, .enc = Enc::witi},
    {.cls = "WntAbi", .mnemonic = "wnt", .base = "NopAbi", .init = InitKind::store, .operands = {}, .raw = true,
     .enc = Enc::wnt},
    {.cls = "LopAbi", .mnemonic = "lop", .base = "NopAbi", .loop_reg = 0, .init = InitKind::store,
     .operands = {A::threshold, A::addr}, .raw = true, .enc = Enc::lop},
    {.cls = "LopiAbi", .mnemonic = "lopi", .base = "NopAbi", .bytes_fmt = "IHBB", .loop_reg = 0,
     .init = InitKind::store, .operands = {A::value, A::addr}, .raw = true, .enc = Enc::lopi},
    {.cls = "LopdAbi", .mnemonic = "lopd", .base = "LopAbi", .loop_reg = 1},
    {.cls = "LopidAbi", .mnemonic = "lopid", .base = "LopiAbi", .loop_reg = 1},
    {.cls = "LoptAbi", .mnemonic = "lopt", .base = "LopAbi", .loop_reg = 2},
    {.cls = "LopitAbi", .mnemonic = "lopit", .base = "LopiAbi", .loop_reg = 2},
    {.cls = "LopqAbi", .mnemonic = "lopq", .base = "LopAbi", .loop_reg = 3},
    {.cls = "LopiqAbi", .mnemonic = "lopiq", .base = "LopiAbi", .loop_reg = 3},
    {.cls = "JmovAbi", .mnemonic = "jmov", .base = "NopAbi", .init = InitKind::store, .operands = {A::target},
     .raw = true, .enc = Enc::reg_target, .fixed_op = 0x35},
    {.cls = "ElwAbi", .mnemonic = "elw", .base = "NopAbi", .init = InitKind::store, .operands = {A::target},
     .raw = true, .enc = Enc::reg_target, .fixed_op = 0x3B},
    {.cls = "EclrAbi", .mnemonic = "eclr", .base = "NopAbi", .init = InitKind::store, .operands = {A::mask},
     .raw = true, .enc = Enc::eclr},
    {.cls = "NlwAbi", .mnemonic = "nlw", .base = "NopAbi", .init = InitKind::store, .operands = {A::target},
     .raw = true, .enc = Enc::reg_target, .fixed_op = 0x36},
    {.cls = "NswAbi", .mnemonic = "nsw", .base = "NopAbi", .init = InitKind::store, .operands = {A::src},
     .raw = true, .enc = Enc::nsw},
    {.cls = "WjrAbi", .mnemonic = "wjr", .base = "NopAbi", .raw = true, .enc = Enc::wjr},
    // capture set-up and captures
    {.cls = "CapSetAbi", .mnemonic = "caps", .base = "NopAbi", .abi_count = 1, .bytes_fmt = "iHBB", .enable_judg = 0,
     .init = InitKind::store, .operands = {A::mode, A::reg}, .raw = true, .enc = Enc::caps},
    {.cls = "CapAbi", .mnemonic = "cap", .base = "NopAbi", .abi_count = 1, .enable_judg = 0, .init = InitKind::store,
     .operands = {A::chnl, A::mode}, .raw = true, .enc = Enc::cap},
    {.cls = "CapiAbi", .mnemonic = "capi", .base = "NopAbi", .bytes_fmt = "HHHBB", .enable_judg = 0,
     .init = InitKind::store, .operands = {A::chnl, A::delay, A::cap_len, A::ply_len, A::mode}, .raw = true,
     .enc = Enc::capi},
    {.cls = "Capi16Abi", .mnemonic = "capi16", .base = "NopAbi", .bytes_fmt = "BBBBBHB", .enable_judg = 0,
     .init = InitKind::store, .operands = {A::chnl, A::delay, A::cap_len, A::ply_len, A::mode}, .raw = true,
     .enc = Enc::capi16},
    {.cls = "CapjAbi", .mnemonic = "capj", .base = "CapAbi", .enable_judg = 1},
    {.cls = "CapijAbi", .mnemonic = "capij", .base = "CapiAbi", .enable_judg = 1},
    {.cls = "PthAbi", .mnemonic = "pth", .base = "NopAbi", .abi_count = 2, .bytes_fmt = "IHBB",
     .init = InitKind::store, .operands = {A::chnl, A::threshold}, .raw = true, .enc = Enc::pth},
    {.cls = "ProtAbi", .mnemonic = "prot", .base = "NopAbi", .abi_count = 2, .bytes_fmt = "iHBB",
     .init = InitKind::store, .operands = {A::chnl, A::rot_i, A::rot_q}, .raw = true, .enc = Enc::prot},
    // frames, plays and triggers
    {.cls = "FmsAbi", .mnemonic = "fms", .base = "NopAbi", .op_id = 0x41,
     .init = InitKind::fail_with_operand, .operands = {A::dds_id}},
    {.cls = "FmsiAbi", .mnemonic = "fmsi", .base = "NopAbi", .abi_count = 2, .bytes_fmt = "IHBB", .op_id = 0x40,
     .init = InitKind::store, .operands = {A::dds_id, A::freq, A::phase}, .store_order = {1, 2, 0}, .raw = true,
     .enc = Enc::fmsi},
    {.cls = "FmaAbi", .mnemonic = "fma", .base = "FmsAbi", .op_id = 0x43},
    {.cls = "FmaiAbi", .mnemonic = "fmai", .base = "FmsiAbi", .op_id = 0x42},
    {.cls = "PlyAbi", .mnemonic = "ply", .base = "NopAbi", .init = InitKind::fail_always, .operands = {}},
    {.cls = "PlyiAbi", .mnemonic = "plyi", .base = "NopAbi", .abi_count = 2, .bytes_fmt = "IBBBB", .op_id = 0x45,
     .init = InitKind::store, .operands = {kPlayOperands.begin(), kPlayOperands.end()}, .raw = true,
     .enc = Enc::plyi},
    {.cls = "PlyicAbi", .mnemonic = "plyic", .base = "PlyiAbi", .op_id = 0x46},
    {.cls = "PlyiDDRAbi", .mnemonic = "plyiddr", .base = "NopAbi", .abi_count = 2, .bytes_fmt = "IHBB",
     .op_id = 0x4A, .init = InitKind::store,
     .operands = {A::addr, A::last_page, A::times, A::delay, A::mode, A::fifo, A::has_load, A::trig_source},
     .extras = {{A::is_load, "0"}}, .raw = true, .enc = Enc::plyiddr},
    {.cls = "LodiDDRAbi", .mnemonic = "lodiddr", .base = "PlyiDDRAbi", .op_id = 0x4A, .init = InitKind::store,
     .operands = {A::addr, A::last_page, A::times, A::fifo},
     .extras = {{A::delay, "0"}, {A::mode, "0b0"}, {A::is_load, "0b1"}, {A::has_load, "0"}, {A::trig_source, "0"}}},
    {.cls = "FrstAbi", .mnemonic = "frst", .base = "NopAbi", .raw = true, .enc = Enc::frst},
    {.cls = "DrstAbi", .mnemonic = "drst", .base = "NopAbi", .bytes_fmt = "IBBBB", .raw = true, .enc = Enc::drst},
    {.cls = "GtsiAbi", .mnemonic = "gtsi", .base = "NopAbi", .abi_count = 2, .bytes_fmt = "Q",
     .op_id = 0x3C, .long_id = 0xC0, .init = InitKind::store,
     .operands = {A::ch_choose, A::num, A::period, A::delay, A::trig_width},
     .names = {"ch_choose", "shot_num", "period", "delay", "trig_width"}, .raw = true, .enc = Enc::gtsi},
    {.cls = "GtgAbi", .mnemonic = "gtg", .base = "NopAbi", .bytes_fmt = "Q", .op_id = 0x3D, .init = InitKind::store,
     .operands = {A::ch_choose}, .raw = true, .enc = Enc::gtg},
    // counters
    {.cls = "CtenAbi", .mnemonic = "cten", .base = "NopAbi", .bytes_fmt = "IBBBB", .init = InitKind::store,
     .operands = {A::chnl}, .raw = true, .enc = Enc::cten},
    {.cls = "CtdisAbi", .mnemonic = "ctdis", .base = "NopAbi", .bytes_fmt = "IBBBB", .init = InitKind::store,
     .operands = {A::chnl}, .raw = true, .enc = Enc::ctdis},
    {.cls = "CtrdAbi", .mnemonic = "ctrd", .base = "NopAbi", .bytes_fmt = "IBBBB", .init = InitKind::store,
     .operands = {A::reg, A::value}, .raw = true, .enc = Enc::ctrd},
    {.cls = "CtstoAbi", .mnemonic = "ctsto", .base = "NopAbi", .bytes_fmt = "IBBBB", .init = InitKind::store,
     .operands = {A::value}, .raw = true, .enc = Enc::ctsto},
  };
  return *table;
}

// Resolves inheritance in one pass without recursion, since the base of a row has been completed
// before the row is reached. For "sub", op_id 0x09 and op_code 0x55 are its own, the arith recipe
// and the operand binding come from "add", the count 1 from "nop" and the format "iBBBB" from
// BaseAbi.
void finish(std::vector<Row> &all) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    Row &r = all[i];
    // Points into the vector being filled, so the vector must not grow or be reordered during the
    // pass. It is null for a row without a base, which then gets the fallback values below.
    const Row *base = r.base >= 0 ? &all[static_cast<std::size_t>(r.base)] : nullptr;
    if (r.mnemonic) {
      r.key = r.mnemonic;
    } else {
      // CommentFlag becomes the key "commentflag". Its effective mnemonic below is still the
      // inherited "none", so key and mnemonic can differ.
      r.key = r.cls;
      for (char &c : r.key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    r.eff_mnemonic = r.mnemonic ? std::string(r.mnemonic) : (base ? base->eff_mnemonic : std::string());
    r.eff_abi_count = r.abi_count >= 0 ? r.abi_count : (base ? base->eff_abi_count : 0);
    r.eff_fmt = r.bytes_fmt ? std::string_view(r.bytes_fmt) : (base ? base->eff_fmt : std::string_view());
    // The order must match the enum Const, which is the index into eff_const.
    const int own[4] = {r.op_id, r.op_code, r.loop_reg, r.long_id};
    // The test is >= 0 so that an explicit zero overrides the base: "mul" gets op_code 0 and not
    // the 0xAA of "add".
    for (int k = 0; k < 4; ++k) r.eff_const[k] = own[k] >= 0 ? own[k] : (base ? base->eff_const[k] : -1);
    // Refers to the row that defines the binding, however far up the chain it is, because the
    // base's own init_row has been resolved already.
    r.init_row = r.own_init ? static_cast<int>(i) : (base ? base->init_row : -1);
    // Recipe, defining row and fixed opcode are taken together from one source, so a row cannot
    // pair its own recipe with an opcode of its base.
    if (r.own_raw) {
      r.raw_row = static_cast<int>(i);
      r.eff_enc = r.enc;
      r.eff_fixed_op = r.fixed_op;
    } else if (base) {
      r.raw_row = base->raw_row;
      r.eff_enc = base->eff_enc;
      r.eff_fixed_op = base->eff_fixed_op;
    }
    // Zero would mean "operand 0", so the zeroed array has to be set to -1, the mark for an absent
    // attribute, before the sources are entered.
    r.attr_src.fill(-1);
    r.upper_mask = 0;
    r.nparams = 0;
    if (r.init_row >= 0) {
      // The operand lists are read from the defining row because a derived row's own lists are
      // empty. "fmai", for example, gets its three parameters from the row of "fmsi".
      const Row &ir = all[static_cast<std::size_t>(r.init_row)];
      r.nparams = ir.params.size();
      for (std::size_t k = 0; k < ir.stores.size(); ++k) {
        // Records the position in the text, not the order of storing: for "fmsi" dds_id is 0, freq
        // 1 and phase 2, whatever store_order says.
        r.attr_src[static_cast<int>(ir.stores[k])] = static_cast<int>(k);
        // Bit k belongs to operand k, so "mov" gives 3 and "movi" gives 1. The mask has room for
        // 64 operands.
        if (ir.upper[k]) r.upper_mask |= std::uint64_t{1} << k;
      }
      // The offset of 2 keeps fixed texts apart from -1. In "lodiddr" delay is -2, mode -3 and
      // is_load -4, and k is recovered as -value - 2. This loop runs after the operands, so a
      // fixed text would win if both named the same attribute.
      for (std::size_t k = 0; k < ir.extras.size(); ++k)
        r.attr_src[static_cast<int>(ir.extras[k].attr)] = -static_cast<int>(k) - 2;
    }
  }
}

// Copies what the records declare and leaves the effective values to finish(), which needs the
// rows at their final positions.
std::vector<Row> build() {
  std::vector<Row> out;
  std::unordered_map<std::string_view, int> index;
  for (const RowRecord &rec : records()) {
    Row r{};
    r.cls = rec.cls;
    r.mnemonic = rec.mnemonic;
    // The lookup sees just the records handled so far. A misspelled base, or one listed later,
    // makes at() throw std::out_of_range, and the exception leaves through rows().
    r.base = rec.base ? index.at(rec.base) : -1;
    r.kind = rec.kind;
    r.abi_count = rec.abi_count;
    r.bytes_fmt = rec.bytes_fmt;
    r.op_id = rec.op_id;
    r.op_code = rec.op_code;
    r.loop_reg = rec.loop_reg;
    r.long_id = rec.long_id;
    r.enable_judg = rec.enable_judg;
    r.own_init = rec.init != InitKind::none;
    r.init_kind = rec.init;
    for (std::size_t i = 0; i < rec.operands.size(); ++i) {
      // The shown name and the storage attribute are kept separately: the second operand of "gtsi"
      // is named "shot_num" but stored under num. The three lists grow in step, which lets
      // finish() use one index for stores and upper.
      r.params.push_back(i < rec.names.size() ? rec.names[i] : attr_name(rec.operands[i]));
      r.stores.push_back(rec.operands[i]);
      r.upper.push_back(i < rec.upper.size() && rec.upper[i]);
    }
    r.extras = rec.extras;
    r.store_order = rec.store_order;
    r.own_raw = rec.raw;
    r.enc = rec.enc;
    r.fixed_op = rec.fixed_op;
    // The size before the push is the position this row is about to take, so this line has to come
    // before push_back.
    index[rec.cls] = static_cast<int>(out.size());
    out.push_back(std::move(r));
  }
  finish(out);
  return out;
}

}  // namespace

// The first call builds the table, and the language makes concurrent first callers wait for it.
// The vector is not destroyed at exit, so references to its rows stay valid even in static
// destructors.
const std::vector<Row> &rows() {
  static const std::vector<Row> *table = new std::vector<Row>(build());
  return *table;
}

}  // namespace velmora::asmb
