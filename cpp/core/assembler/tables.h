// The instruction table of the assembler: the register and event names and
// one descriptor row per instruction class, in order of definition.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::asmb {

// The general registers "%A0" to "%A7" a program names by number.
inline constexpr int kGeneralRegisters = 8;

// Register id of an exact register name, or -1.
int register_id(std::string_view name) noexcept;
// Mask of an exact event name ("!E0" ... "!EVTG"), or -1.
std::int64_t event_bit(std::string_view name) noexcept;

struct NamedValue {
  const char *name;
  std::int64_t value;
};
extern const std::array<NamedValue, 16> kRegisters;
extern const std::array<NamedValue, 19> kEvents;

// Operand attribute names that the field lists read.
enum class Attr : std::uint8_t {
  target, src, src_a, src_b, value, offset, mask, reg, addr, addr_reg, a, b, c, reg_a, imm, num, threshold,
  dds_id, freq, phase, frame, length, amp, bias, last_page, times, delay, mode, fifo, has_load,
  trig_source, is_load, ch_choose, period, trig_width, chnl, cap_len, ply_len, rot_i, rot_q, flag,
  count_
};
const char *attr_name(Attr a) noexcept;

// The operands of the immediate plays ("plyi", "plyic") in the order of their
// text: the assembler binds them in this order and the IR's play classes write
// their texts in it.
inline constexpr std::array<Attr, 7> kPlayOperands = {Attr::frame, Attr::addr, Attr::length, Attr::amp,
                                                      Attr::bias,  Attr::freq, Attr::phase};

// Class constants that field lists read from the instruction's class.
enum class Const : std::uint8_t { op_id, op_code, loop_reg, long_id };

// Field-list recipes, one per distinct `_raw`.
enum class Enc : std::uint8_t {
  empty, nop, stop, mov, movi, dbg, swi, sw, lw, arith, arith_imm, not_, reg_target, nsw, eclr,
  jal, jal_pad, jali, jali_pad, jeq, jeq_pad, jeqi, blt, blti, csei, jsw, wtg, wit, witi, wnt, wjr,
  lop, lopi, fmsi, plyi, plyiddr, frst, drst, gtsi, gtg, caps, cap, capi, capi16, pth, prot, cten,
  ctdis, ctrd, ctsto
};
// True when the recipe resolves a jump address (needs the whole program).
bool enc_uses_address(Enc e) noexcept;
// True when the recipe reads no operand (its words depend on the row alone).
bool enc_is_constant(Enc e) noexcept;

enum class Kind : std::uint8_t { base, comment, section, instr };
enum class InitKind : std::uint8_t { none, store, fail_always, fail_with_operand };

struct Extra {
  Attr attr;
  const char *text;
};

struct Row {
  const char *cls;       // class name
  const char *mnemonic;  // own mnemonic, or nullptr (key is the lower-cased class name)
  int base;              // row of the base class, -1 for the root
  Kind kind;
  // class constants set in the class body (-1 / nullptr: not set)
  int abi_count;
  const char *bytes_fmt;
  int op_id, op_code, loop_reg, long_id, enable_judg;
  // operand-binding hook defined by the class
  bool own_init;
  InitKind init_kind;
  std::vector<const char *> params;  // operand names, in order
  std::vector<Attr> stores;          // attribute each operand is stored under
  std::vector<bool> upper;           // operand stored upper-cased
  std::vector<Extra> extras;         // fixed texts stored besides the operands
  std::vector<std::uint8_t> store_order;  // operands in the order stored (empty: operand order)
  // field list defined by the class
  bool own_raw;
  Enc enc;
  int fixed_op;  // opcode written by the recipe itself (reg_target)

  // ---- effective values, inherited where the class sets nothing ----
  std::string key;  // registry key
  std::string eff_mnemonic;
  std::int64_t eff_abi_count = 0;
  std::string_view eff_fmt;
  std::int64_t eff_const[4] = {-1, -1, -1, -1};  // indexed by Const; -1 absent
  int init_row = -1;  // row whose hook binds the operands (-1: the root's, accepts anything)
  int raw_row = -1;   // row whose recipe makes the field list
  Enc eff_enc = Enc::empty;
  int eff_fixed_op = 0;
  // where each attribute comes from: operand index >= 0, extra -(k + 2), absent -1
  std::array<int, static_cast<int>(Attr::count_)> attr_src{};
  std::uint64_t upper_mask = 0;  // operands stored upper-cased
  std::size_t nparams = 0;
};

// All rows, in order of definition (91).
const std::vector<Row> &rows();
inline constexpr int kRowBase = 0, kRowComment = 1, kRowSection = 2, kRowNop = 3;

}  // namespace velmora::asmb
