#include "core/assembler/tables.h"

#include <span>
#include <string>
#include <unordered_map>

namespace velmora::asmb {

const std::array<NamedValue, 16> kRegisters = {{{"%A0", 0},  {"%A1", 1},   {"%A2", 2},   {"%A3", 3},
                                                 {"%A4", 4},  {"%A5", 5},   {"%A6", 6},   {"%A7", 7},
                                                 {"%S0", 8},  {"%PCD", 9},  {"%PDL", 10}, {"%PAL", 11},
                                                 {"%WS", 12}, {"%WL", 13},  {"%WP", 14},  {"%WA", 15}}};

const std::array<NamedValue, 19> kEvents = {{{"!E0", 1},      {"!E1", 2},      {"!E2", 4},     {"!E3", 8},
                                              {"!E4", 16},     {"!E5", 32},     {"!E6", 64},    {"!E7", 128},
                                              {"!E8", 256},    {"!E9", 512},    {"!E10", 1024}, {"!E11", 2048},
                                              {"!E12", 4096},  {"!E13", 8192},  {"!E14", 16384},
                                              {"!E15", 32768}, {"!DRED", 1},    {"!PLED", 2},   {"!EVTG", 4}}};

int register_id(std::string_view name) noexcept {
  // "%A0".."%A7", "%S0", "%PCD", "%PDL", "%PAL", "%WS", "%WL", "%WP", "%WA"
  if (name.size() < 3 || name.size() > 4 || name[0] != '%') return -1;
  if (name.size() == 3) {
    const char a = name[1], b = name[2];
    if (a == 'A' && b >= '0' && b <= '7') return b - '0';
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
  if (name[1] != 'P') return -1;
  if (name[2] == 'C' && name[3] == 'D') return 9;
  if (name[2] == 'D' && name[3] == 'L') return 10;
  if (name[2] == 'A' && name[3] == 'L') return 11;
  return -1;
}

std::int64_t event_bit(std::string_view name) noexcept {
  if (name.size() < 3 || name.size() > 5 || name[0] != '!') return -1;
  for (const auto &e : kEvents)
    if (name == e.name) return e.value;
  return -1;
}

const char *attr_name(Attr a) noexcept {
  static const char *const names[] = {
      "target", "src",   "src_a",  "src_b",     "value",       "offset",   "mask",      "reg",
      "addr",   "addr_reg", "a",   "b",         "c",           "reg_a",    "imm",      "num",       "threshold",
      "dds_id", "freq",  "phase",  "frame",     "length",      "amp",      "bias",      "last_page",
      "times",  "delay", "mode",   "fifo",      "has_load",    "trig_source", "is_load", "ch_choose",
      "period", "trig_width", "chnl", "cap_len", "ply_len",    "rot_i",    "rot_q",     "flag"};
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<int>(Attr::count_));
  return names[static_cast<int>(a)];
}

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

struct Builder {
  std::vector<Row> out;
  std::unordered_map<std::string, int> index;

  Row &add(const char *cls, const char *mnemonic, const char *base, Kind kind = Kind::instr) {
    Row r{};
    r.cls = cls;
    r.mnemonic = mnemonic;
    r.base = base ? index.at(base) : -1;
    r.kind = kind;
    r.abi_count = -1;
    r.bytes_fmt = nullptr;
    r.op_id = r.op_code = r.loop_reg = r.long_id = r.enable_judg = -1;
    r.own_init = false;
    r.init_kind = InitKind::none;
    r.own_raw = false;
    r.enc = Enc::empty;
    r.fixed_op = 0;
    index[cls] = static_cast<int>(out.size());
    out.push_back(std::move(r));
    return out.back();
  }
};

// Operand-binding hook storing each operand under its own name.
Row &init(Row &r, std::span<const Attr> names, InitKind kind = InitKind::store) {
  r.own_init = true;
  r.init_kind = kind;
  for (Attr a : names) {
    r.params.push_back(attr_name(a));
    r.stores.push_back(a);
    r.upper.push_back(false);
  }
  return r;
}

Row &init(Row &r, std::initializer_list<Attr> names, InitKind kind = InitKind::store) {
  return init(r, std::span<const Attr>(names.begin(), names.size()), kind);
}

Row &raw(Row &r, Enc e, int fixed_op = 0) {
  r.own_raw = true;
  r.enc = e;
  r.fixed_op = fixed_op;
  return r;
}

void finish(std::vector<Row> &all) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    Row &r = all[i];
    const Row *base = r.base >= 0 ? &all[static_cast<std::size_t>(r.base)] : nullptr;
    if (r.mnemonic) {
      r.key = r.mnemonic;
    } else {
      r.key = r.cls;
      for (char &c : r.key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    r.eff_mnemonic = r.mnemonic ? std::string(r.mnemonic) : (base ? base->eff_mnemonic : std::string());
    r.eff_abi_count = r.abi_count >= 0 ? r.abi_count : (base ? base->eff_abi_count : 0);
    r.eff_fmt = r.bytes_fmt ? std::string_view(r.bytes_fmt) : (base ? base->eff_fmt : std::string_view());
    const int own[4] = {r.op_id, r.op_code, r.loop_reg, r.long_id};
    for (int k = 0; k < 4; ++k) r.eff_const[k] = own[k] >= 0 ? own[k] : (base ? base->eff_const[k] : -1);
    r.init_row = r.own_init ? static_cast<int>(i) : (base ? base->init_row : -1);
    if (r.own_raw) {
      r.raw_row = static_cast<int>(i);
      r.eff_enc = r.enc;
      r.eff_fixed_op = r.fixed_op;
    } else if (base) {
      r.raw_row = base->raw_row;
      r.eff_enc = base->eff_enc;
      r.eff_fixed_op = base->eff_fixed_op;
    }
    r.attr_src.fill(-1);
    r.upper_mask = 0;
    r.nparams = 0;
    if (r.init_row >= 0) {
      const Row &ir = all[static_cast<std::size_t>(r.init_row)];
      r.nparams = ir.params.size();
      for (std::size_t k = 0; k < ir.stores.size(); ++k) {
        r.attr_src[static_cast<int>(ir.stores[k])] = static_cast<int>(k);
        if (ir.upper[k]) r.upper_mask |= std::uint64_t{1} << k;
      }
      for (std::size_t k = 0; k < ir.extras.size(); ++k)
        r.attr_src[static_cast<int>(ir.extras[k].attr)] = -static_cast<int>(k) - 2;
    }
  }
}

std::vector<Row> build() {
  using A = Attr;
  Builder b;
  {
    Row &r = b.add("BaseAbi", "none", nullptr, Kind::base);
    r.abi_count = 0;
    r.bytes_fmt = "iBBBB";
    r.own_raw = true;
    r.enc = Enc::empty;
  }
  b.add("CommentFlag", nullptr, "BaseAbi", Kind::comment);
  init(b.add("SectionFlag", nullptr, "BaseAbi", Kind::section), {A::flag});
  {
    Row &r = b.add("NopAbi", "nop", "BaseAbi");
    r.abi_count = 1;
    raw(r, Enc::nop);
  }
  raw(b.add("StopAbi", "stop", "NopAbi"), Enc::stop);
  {
    Row &r = raw(init(b.add("MovAbi", "mov", "NopAbi"), {A::target, A::src}), Enc::mov);
    r.upper = {true, true};
  }
  {
    Row &r = raw(init(b.add("MoviAbi", "movi", "NopAbi"), {A::target, A::src}), Enc::movi);
    r.upper = {true, false};
  }
  {
    Row &r = raw(init(b.add("DbgAbi", "dbg", "NopAbi"), {A::target}), Enc::dbg);
    r.upper = {true};
  }
  raw(init(b.add("SwiAbi", "swi", "NopAbi"), {A::value, A::offset}), Enc::swi);
  raw(init(b.add("SwAbi", "sw", "NopAbi"), {A::target, A::offset}), Enc::sw);
  raw(init(b.add("LwAbi", "lw", "NopAbi"), {A::target, A::offset}), Enc::lw);

  auto arith = [&](const char *cls, const char *mn, const char *base, int op_id, int op_code) -> Row & {
    Row &r = b.add(cls, mn, base);
    r.op_id = op_id;
    r.op_code = op_code;
    return r;
  };
  raw(init(arith("AddAbi", "add", "NopAbi", 0x09, 0xAA), {A::target, A::src_a, A::src_b}), Enc::arith);
  raw(init(arith("AddiAbi", "addi", "NopAbi", 0x08, 0xAA), {A::target, A::src, A::value}), Enc::arith_imm);
  arith("SubAbi", "sub", "AddAbi", 0x09, 0x55);
  arith("SubiAbi", "subi", "AddiAbi", 0x08, 0x55);
  arith("MulAbi", "mul", "AddAbi", 0x0B, 0x00);
  arith("MuliAbi", "muli", "AddiAbi", 0x0A, 0x00);
  arith("SllAbi", "sll", "AddAbi", 0x0D, 0xAA);
  arith("SlliAbi", "slli", "AddiAbi", 0x0C, 0xAA);
  arith("SrlAbi", "srl", "AddAbi", 0x0D, 0x55);
  arith("SrliAbi", "srli", "AddiAbi", 0x0C, 0x55);
  raw(init(b.add("NotAbi", "not", "NopAbi"), {A::target, A::src}), Enc::not_);
  arith("AndAbi", "and", "AddAbi", 0x10, 0xAA);
  arith("AndiAbi", "andi", "AddiAbi", 0x0F, 0xAA);
  arith("OrAbi", "or", "AddAbi", 0x10, 0x55);
  arith("OriAbi", "ori", "AddiAbi", 0x0F, 0x55);
  arith("XorAbi", "xor", "AddAbi", 0x10, 0xA5);
  arith("XoriAbi", "xori", "AddiAbi", 0x0F, 0xA5);
  arith("EqAbi", "eq", "AddAbi", 0x12, 0x00);
  arith("EqiAbi", "eqi", "AddiAbi", 0x11, 0x00);
  arith("SltuAbi", "sltu", "AddAbi", 0x14, 0x00);
  arith("SltiuAbi", "sltiu", "AddiAbi", 0x13, 0x00);

  // jumps, branches, waits and loops
  raw(init(b.add("JalAbi", "jal", "NopAbi"), {A::reg}), Enc::jal);
  {
    Row &r = raw(init(b.add("JaliAbi", "jali", "NopAbi"), {A::addr}), Enc::jali);
    r.bytes_fmt = "IHBB";
  }
  raw(b.add("JrAbi", "jr", "JalAbi"), Enc::jal_pad).abi_count = 3;
  raw(b.add("JAbi", "j", "JaliAbi"), Enc::jali_pad).abi_count = 3;
  {
    Row &r = raw(b.add("BltAbi", "blt", "NopAbi"), Enc::blt);
    r.op_id = 0x24;
    r.own_init = true;
    r.init_kind = InitKind::store;
    r.params = {"reg_a", "reg_b", "reg_c"};
    r.stores = {A::a, A::b, A::c};
    r.upper = {false, false, false};
  }
  {
    Row &r = raw(init(b.add("BltiAbi", "blti", "NopAbi"), {A::reg_a, A::imm, A::addr}), Enc::blti);
    r.op_id = 0x22;
    r.bytes_fmt = "IHBB";
  }
  b.add("BeqAbi", "beq", "BltAbi").op_id = 0x25;
  b.add("BeqiAbi", "beqi", "BltiAbi").op_id = 0x2B;
  b.add("BnqiAbi", "bnqi", "BltiAbi").op_id = 0x23;
  raw(init(b.add("JeqAbi", "jeq", "NopAbi"), {A::reg, A::addr_reg}), Enc::jeq);
  {
    Row &r = raw(init(b.add("JeqiAbi", "jeqi", "NopAbi"), {A::value, A::addr}), Enc::jeqi);
    r.bytes_fmt = "IHBB";
  }
  raw(b.add("JjAbi", "jj", "JeqAbi"), Enc::jeq_pad).abi_count = 3;
  raw(b.add("JjiAbi", "jji", "JaliAbi"), Enc::jali_pad).abi_count = 3;
  init(b.add("CseAbi", "cse", "NopAbi"), {A::reg}, InitKind::fail_with_operand);
  {
    Row &r = raw(init(b.add("CseiAbi", "csei", "NopAbi"), {A::value, A::addr}), Enc::csei);
    r.bytes_fmt = "IHBB";
  }
  raw(init(b.add("JswAbi", "jsw", "NopAbi"), {A::reg}), Enc::jsw);
  raw(init(b.add("WtgAbi", "wtg", "NopAbi"), {}), Enc::wtg);
  raw(init(b.add("WitAbi", "wit", "NopAbi"), {}), Enc::wit);
  raw(init(b.add("WitiAbi", "witi", "NopAbi"), {A::num}), Enc::witi);
  raw(init(b.add("WntAbi", "wnt", "NopAbi"), {}), Enc::wnt);
  raw(init(b.add("LopAbi", "lop", "NopAbi"), {A::threshold, A::addr}), Enc::lop).loop_reg = 0;
  {
    Row &r = raw(init(b.add("LopiAbi", "lopi", "NopAbi"), {A::value, A::addr}), Enc::lopi);
    r.loop_reg = 0;
    r.bytes_fmt = "IHBB";
  }
  b.add("LopdAbi", "lopd", "LopAbi").loop_reg = 1;
  b.add("LopidAbi", "lopid", "LopiAbi").loop_reg = 1;
  b.add("LoptAbi", "lopt", "LopAbi").loop_reg = 2;
  b.add("LopitAbi", "lopit", "LopiAbi").loop_reg = 2;
  b.add("LopqAbi", "lopq", "LopAbi").loop_reg = 3;
  b.add("LopiqAbi", "lopiq", "LopiAbi").loop_reg = 3;
  raw(init(b.add("JmovAbi", "jmov", "NopAbi"), {A::target}), Enc::reg_target, 0x35);
  raw(init(b.add("ElwAbi", "elw", "NopAbi"), {A::target}), Enc::reg_target, 0x3B);
  raw(init(b.add("EclrAbi", "eclr", "NopAbi"), {A::mask}), Enc::eclr);
  raw(init(b.add("NlwAbi", "nlw", "NopAbi"), {A::target}), Enc::reg_target, 0x36);
  raw(init(b.add("NswAbi", "nsw", "NopAbi"), {A::src}), Enc::nsw);
  raw(b.add("WjrAbi", "wjr", "NopAbi"), Enc::wjr);

  // capture set-up and captures
  {
    Row &r = raw(init(b.add("CapSetAbi", "caps", "NopAbi"), {A::mode, A::reg}), Enc::caps);
    r.abi_count = 1;
    r.enable_judg = 0;
    r.bytes_fmt = "iHBB";
  }
  {
    Row &r = raw(init(b.add("CapAbi", "cap", "NopAbi"), {A::chnl, A::mode}), Enc::cap);
    r.abi_count = 1;
    r.enable_judg = 0;
  }
  {
    Row &r = raw(init(b.add("CapiAbi", "capi", "NopAbi"), {A::chnl, A::delay, A::cap_len, A::ply_len, A::mode}),
                 Enc::capi);
    r.bytes_fmt = "HHHBB";
    r.enable_judg = 0;
  }
  {
    Row &r = raw(init(b.add("Capi16Abi", "capi16", "NopAbi"), {A::chnl, A::delay, A::cap_len, A::ply_len, A::mode}),
                 Enc::capi16);
    r.bytes_fmt = "BBBBBHB";
    r.enable_judg = 0;
  }
  b.add("CapjAbi", "capj", "CapAbi").enable_judg = 1;
  b.add("CapijAbi", "capij", "CapiAbi").enable_judg = 1;
  {
    Row &r = raw(init(b.add("PthAbi", "pth", "NopAbi"), {A::chnl, A::threshold}), Enc::pth);
    r.abi_count = 2;
    r.bytes_fmt = "IHBB";
  }
  {
    Row &r = raw(init(b.add("ProtAbi", "prot", "NopAbi"), {A::chnl, A::rot_i, A::rot_q}), Enc::prot);
    r.abi_count = 2;
    r.bytes_fmt = "iHBB";
  }

  // frames, plays and triggers
  {
    Row &r = init(b.add("FmsAbi", "fms", "NopAbi"), {A::dds_id}, InitKind::fail_with_operand);
    r.op_id = 0x41;
  }
  {
    Row &r = raw(init(b.add("FmsiAbi", "fmsi", "NopAbi"), {A::dds_id, A::freq, A::phase}), Enc::fmsi);
    r.store_order = {1, 2, 0};  // freq, phase, then dds_id
    r.op_id = 0x40;
    r.abi_count = 2;
    r.bytes_fmt = "IHBB";
  }
  b.add("FmaAbi", "fma", "FmsAbi").op_id = 0x43;
  b.add("FmaiAbi", "fmai", "FmsiAbi").op_id = 0x42;
  init(b.add("PlyAbi", "ply", "NopAbi"), {}, InitKind::fail_always);
  {
    Row &r = raw(init(b.add("PlyiAbi", "plyi", "NopAbi"), kPlayOperands), Enc::plyi);
    r.op_id = 0x45;
    r.abi_count = 2;
    r.bytes_fmt = "IBBBB";
  }
  b.add("PlyicAbi", "plyic", "PlyiAbi").op_id = 0x46;
  {
    Row &r = raw(init(b.add("PlyiDDRAbi", "plyiddr", "NopAbi"),
                      {A::addr, A::last_page, A::times, A::delay, A::mode, A::fifo, A::has_load, A::trig_source}),
                 Enc::plyiddr);
    r.extras = {{A::is_load, "0"}};
    r.op_id = 0x4A;
    r.abi_count = 2;
    r.bytes_fmt = "IHBB";
  }
  {
    Row &r = init(b.add("LodiDDRAbi", "lodiddr", "PlyiDDRAbi"), {A::addr, A::last_page, A::times, A::fifo});
    r.extras = {{A::delay, "0"}, {A::mode, "0b0"}, {A::is_load, "0b1"}, {A::has_load, "0"}, {A::trig_source, "0"}};
    r.op_id = 0x4A;
  }
  raw(b.add("FrstAbi", "frst", "NopAbi"), Enc::frst);
  raw(b.add("DrstAbi", "drst", "NopAbi"), Enc::drst).bytes_fmt = "IBBBB";
  {
    Row &r = raw(init(b.add("GtsiAbi", "gtsi", "NopAbi"), {A::ch_choose, A::num, A::period, A::delay, A::trig_width}),
                 Enc::gtsi);
    r.params[1] = "shot_num";
    r.op_id = 0x3C;
    r.long_id = 0xC0;
    r.abi_count = 2;
    r.bytes_fmt = "Q";
  }
  {
    Row &r = raw(init(b.add("GtgAbi", "gtg", "NopAbi"), {A::ch_choose}), Enc::gtg);
    r.op_id = 0x3D;
    r.bytes_fmt = "Q";
  }

  // counters
  raw(init(b.add("CtenAbi", "cten", "NopAbi"), {A::chnl}), Enc::cten).bytes_fmt = "IBBBB";
  raw(init(b.add("CtdisAbi", "ctdis", "NopAbi"), {A::chnl}), Enc::ctdis).bytes_fmt = "IBBBB";
  raw(init(b.add("CtrdAbi", "ctrd", "NopAbi"), {A::reg, A::value}), Enc::ctrd).bytes_fmt = "IBBBB";
  raw(init(b.add("CtstoAbi", "ctsto", "NopAbi"), {A::value}), Enc::ctsto).bytes_fmt = "IBBBB";

  finish(b.out);
  return std::move(b.out);
}

}  // namespace

const std::vector<Row> &rows() {
  static const std::vector<Row> *table = new std::vector<Row>(build());
  return *table;
}

}  // namespace velmora::asmb
