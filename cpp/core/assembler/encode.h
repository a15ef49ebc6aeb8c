// Field lists of the built-in instructions, written once for any integer
// model: the core runs them on 128-bit integers straight from the program
// text, the bindings on interpreter integers read from instruction objects.
// The context C supplies the resolvers, the class constants, the integer
// operations and the output:
//   Int reg(Attr), val(Attr), cache(Attr), addr(Attr), event(Attr)
//   Int k(int64), cconst(Const)
//   Int add(Int, Int), mul(Int, int64), band(Int, uint64), bor(Int, Int),
//       shl(Int, int), shr(Int, int)
//   bool byte_range(Int)             0 <= x <= 255
//   void emit(Int), pad()            pad: zeros for the words after the first
//   void channel_error(const char *mnemonic)   throws, or records the fault (the
//                                              field list then runs on)
#pragma once

#include "core/assembler/tables.h"

namespace velmora::asmb {

// Turns one built-in instruction into the ordered fields of its encoding, choosing a field list by
// `e` and leaving number type, operand lookup and output to the context `c`. Each case first reads
// its operands and class constants into locals, then emits, so a resolver that throws leaves no
// partial output behind. The locals also fix the reading order, which C++ does not guarantee among
// call arguments, and so decide which of several bad operands is met first. Field position carries
// the meaning, so reordering emits changes the encoding.
template <class C>
void encode_fields(Enc e, int fixed_op, C &c) {
  using A = Attr;
  // Lifts plain constants into the context's integer type, so that the same lists work on native
  // and interpreter integers.
  auto K = [&c](std::int64_t v) { return c.k(v); };
  // Five-field row; where it carries an opcode, that goes last. Separate statements keep the emits
  // in this order.
  auto layout_a = [&](auto f0, auto f1, auto f2, auto f3, auto f4) {
    c.emit(f0);
    c.emit(f1);
    c.emit(f2);
    c.emit(f3);
    c.emit(f4);
  };
  // Four-field row for a wider second field: fmsi and plyiddr put values of up to 16 bits there.
  auto layout_b = [&](auto f0, auto f1, auto f2, auto f3) {
    c.emit(f0);
    c.emit(f1);
    c.emit(f2);
    c.emit(f3);
  };
  // There is no default case: a new Enc value needs its own case, or nothing is emitted for it.
  switch (e) {
    case Enc::empty:
      return;
    case Enc::nop:
      return layout_a(K(0), K(0), K(0), K(0), K(0));
    case Enc::stop:
      return layout_a(K(0), K(0), K(0), K(0), K(0xFF));
    // The source register goes into the upper four bits of its field by multiplying by 16, so
    // register 3 becomes 0x30.
    case Enc::mov: {
      auto t = c.reg(A::target);
      auto s = c.reg(A::src);
      return layout_a(K(0), t, K(0), c.mul(s, 16), K(0x02));
    }
    case Enc::movi: {
      auto t = c.reg(A::target);
      auto v = c.val(A::src);
      return layout_a(v, t, K(0), K(0), K(0x01));
    }
    case Enc::dbg: {
      auto t = c.reg(A::target);
      return layout_a(K(0), K(0), K(0), c.mul(t, 16), K(0x03));
    }
    case Enc::swi: {
      auto o = c.cache(A::offset);
      auto v = c.val(A::value);
      return layout_a(v, o, K(0), K(0), K(0x04));
    }
    // The cache offset sits in the second field here and the register in the fourth; lw instead
    // puts the offset first and its target second.
    case Enc::sw: {
      auto t = c.reg(A::target);
      auto o = c.cache(A::offset);
      return layout_a(K(0), o, K(0), c.mul(t, 16), K(0x05));
    }
    case Enc::lw: {
      auto t = c.reg(A::target);
      auto o = c.cache(A::offset);
      return layout_a(o, t, K(0), K(0), K(0x06));
    }
    // One list serves a family of instructions, since both codes come from class constants. The
    // two sources share a field: a = 2 and b = 3 give 0x23. Nothing is masked, so they stay
    // separate only while b is below 16.
    case Enc::arith: {
      auto a = c.reg(A::src_a);
      auto b = c.reg(A::src_b);
      auto t = c.reg(A::target);
      auto code = c.cconst(Const::op_code);
      auto op = c.cconst(Const::op_id);
      return layout_a(K(0), t, code, c.add(c.mul(a, 16), b), op);
    }
    case Enc::arith_imm: {
      auto s = c.reg(A::src);
      auto t = c.reg(A::target);
      auto v = c.val(A::value);
      auto code = c.cconst(Const::op_code);
      auto op = c.cconst(Const::op_id);
      return layout_a(v, t, code, c.mul(s, 16), op);
    }
    // The source is written unshifted here, unlike in mov.
    case Enc::not_: {
      auto t = c.reg(A::target);
      auto s = c.reg(A::src);
      return layout_a(K(0), t, K(0xAA), s, K(0x0E));
    }
    // The only case that uses `fixed_op`; elsewhere the opcode is a literal or a class constant.
    case Enc::reg_target: {
      auto t = c.reg(A::target);
      return layout_a(K(0), t, K(0), K(0), K(fixed_op));
    }
    case Enc::nsw: {
      auto s = c.reg(A::src);
      return layout_a(K(0), K(0), K(0), c.mul(s, 16), K(0x37));
    }
    case Enc::eclr: {
      auto m = c.event(A::mask);
      return layout_a(m, K(0), K(0), K(0), K(0x3A));
    }
    // The padded form differs only by the trailing pad(), which must follow the row because it
    // fills the words after the first.
    case Enc::jal:
    case Enc::jal_pad: {
      auto r = c.reg(A::reg);
      layout_a(K(0), r, K(0), K(0), K(0x21));
      if (e == Enc::jal_pad) c.pad();
      return;
    }
    case Enc::jali:
    case Enc::jali_pad: {
      auto a = c.addr(A::addr);
      layout_b(K(0), a, K(0), K(0x20));
      if (e == Enc::jali_pad) c.pad();
      return;
    }
    case Enc::jeq:
    case Enc::jeq_pad: {
      auto r = c.reg(A::reg);
      auto ar = c.reg(A::addr_reg);
      layout_a(K(0), ar, K(0), c.mul(r, 16), K(0x26));
      if (e == Enc::jeq_pad) c.pad();
      return;
    }
    case Enc::jeqi: {
      auto v = c.val(A::value);
      auto a = c.addr(A::addr);
      return layout_b(v, a, K(0), K(0x27));
    }
    case Enc::blt: {
      auto a = c.reg(A::a);
      auto b = c.reg(A::b);
      auto cc = c.reg(A::c);
      auto op = c.cconst(Const::op_id);
      return layout_a(K(0), cc, K(0), c.add(c.mul(a, 16), b), op);
    }
    case Enc::blti: {
      auto r = c.reg(A::reg_a);
      auto i = c.val(A::imm);
      auto a = c.addr(A::addr);
      auto op = c.cconst(Const::op_id);
      return layout_b(i, a, c.mul(r, 16), op);
    }
    // Address first and value second, the reverse of jeqi.
    case Enc::csei: {
      auto v = c.val(A::value);
      auto a = c.addr(A::addr);
      return layout_b(a, v, K(0), K(0x28));
    }
    case Enc::jsw: {
      auto r = c.reg(A::reg);
      return layout_a(K(0), c.mul(r, 16), K(0), c.mul(r, 16), K(0x2A));
    }
    case Enc::wtg:
      return layout_a(K(0), K(0), K(0), K(0), K(0x30));
    // Gives the same fields as witi with num = 1.
    case Enc::wit:
      return layout_a(K(1), K(0), K(0), K(0), K(0x31));
    case Enc::witi: {
      auto n = c.val(A::num);
      return layout_a(n, K(0), K(0), K(0), K(0x31));
    }
    case Enc::wnt:
      return layout_a(K(0), K(0), K(0), K(0), K(0x32));
    case Enc::wjr:
      return layout_a(K(0), K(0), K(0), K(0), K(0x39));
    // `addr` is resolved as a register here, whereas lopi resolves it as an address.
    case Enc::lop: {
      auto t = c.reg(A::threshold);
      auto a = c.reg(A::addr);
      return layout_a(K(0), a, K(0), t, K(0x34));
    }
    case Enc::lopi: {
      auto a = c.addr(A::addr);
      auto v = c.val(A::value);
      auto lr = c.cconst(Const::loop_reg);
      return layout_b(v, a, c.mul(lr, 16), K(0x33));
    }
    // dds_id is split over two rows: 0x00120034 puts 0x12 in the first and 0x34 in the second.
    // Bits above the low 32 are dropped.
    case Enc::fmsi: {
      auto f = c.val(A::freq);
      auto p = c.val(A::phase);
      auto d = c.val(A::dds_id);
      auto op = c.cconst(Const::op_id);
      layout_b(f, c.shr(c.band(d, 0xFFFF0000u), 16), K(0), op);
      return layout_b(p, c.band(d, 0xFFFFu), K(0), K(0xC0));
    }
    // `addr` is read as a plain value, not through the address resolver. It is split at bit 8, as
    // amp is below: 0x1234 gives 0x34, then 0x12. The upper part is not masked.
    case Enc::plyi: {
      auto frame = c.val(A::frame);
      auto addr = c.val(A::addr);
      auto length = c.val(A::length);
      auto amp = c.val(A::amp);
      auto bias = c.val(A::bias);
      auto freq = c.val(A::freq);
      auto phase = c.val(A::phase);
      auto op = c.cconst(Const::op_id);
      layout_a(freq, c.band(addr, 0xFFu), c.shr(addr, 8), frame, op);
      // Length sits above a 16-bit phase: length 2 and phase 5 give 0x20005. A phase above 0xFFFF
      // would carry into the length.
      return layout_a(c.add(c.shl(length, 16), phase), bias, c.band(amp, 0xFFu), c.shr(amp, 8), K(0xC0));
    }
    case Enc::plyiddr: {
      auto addr = c.val(A::addr);
      auto last_page = c.val(A::last_page);
      auto times = c.val(A::times);
      auto delay = c.val(A::delay);
      auto has_load = c.val(A::has_load);
      auto is_load = c.val(A::is_load);
      auto trig = c.val(A::trig_source);
      auto mode = c.val(A::mode);
      auto fifo = c.val(A::fifo);
      auto op = c.cconst(Const::op_id);
      // Each mask confines its flag to its own bits, so adding works like or: has_load is bit 15,
      // is_load bit 14, trig bit 4, mode bits 2-3 and fifo bits 0-1. With has_load, trig and fifo
      // 1, mode 2 and is_load 0, the result is 0x8019.
      auto ctrl = c.add(c.add(c.add(c.add(c.band(c.shl(has_load, 15), 0x8000u), c.band(c.shl(is_load, 14), 0x4000u)),
                                    c.band(c.shl(mode, 2), 0xCu)),
                              c.band(fifo, 0x3u)),
                        c.band(c.shl(trig, 4), 0x10u));
      // The high byte of `times` goes here and the low byte into the second row: 0x0203 gives 2,
      // then 3.
      layout_b(addr, ctrl, c.shr(c.band(times, 0xFF00u), 8), op);
      return layout_b(delay, last_page, c.band(times, 0xFFu), K(0xF0));
    }
    case Enc::frst:
      return layout_a(K(0), K(0), K(0), K(0), K(0x48));
    case Enc::drst:
      return layout_a(K(0xFFFFFFFF), K(0), K(0), K(0), K(0x49));
    case Enc::gtsi: {
      auto ch = c.val(A::ch_choose);
      auto num = c.val(A::num);
      auto period = c.val(A::period);
      auto delay = c.val(A::delay);
      auto width = c.val(A::trig_width);
      // Checked after the operands are read, so a bad operand is met before a bad channel. If
      // channel_error only records the fault, the masks below still keep the channel inside its
      // eight bits.
      if (!c.byte_range(ch)) c.channel_error("gtsi");
      auto op = c.cconst(Const::op_id);
      auto lid = c.cconst(Const::long_id);
      // Each emit takes a whole packed word rather than one field: op from bit 56, channel from
      // bit 32, num in the low 32 bits.
      c.emit(c.bor(c.bor(c.shl(c.band(op, 0xFFu), 56), c.shl(c.band(ch, 0xFFu), 32)), c.band(num, 0xFFFFFFFFu)));
      // Below the long_id byte, period 3, delay 2 and width 1 pack to 0x300020001. Larger values
      // are cut to 16 bits.
      c.emit(c.bor(c.bor(c.bor(c.shl(c.band(lid, 0xFFu), 56), c.shl(c.band(period, 0xFFFFu), 32)),
                         c.shl(c.band(delay, 0xFFFFu), 16)),
                   c.band(width, 0xFFFFu)));
      return;
    }
    // A single word, with the channel in the lowest byte instead of at bit 32 as in gtsi.
    case Enc::gtg: {
      auto ch = c.val(A::ch_choose);
      if (!c.byte_range(ch)) c.channel_error("gtg");
      auto op = c.cconst(Const::op_id);
      c.emit(c.bor(c.shl(c.band(op, 0xFFu), 56), c.band(ch, 0xFFu)));
      return;
    }
    case Enc::caps: {
      auto m = c.val(A::mode);
      auto r = c.reg(A::reg);
      return layout_b(K(0), m, r, K(0x80));
    }
    // The low four bits of mode are folded into the opcode: mode 2 gives 0x92, and so does 0x12.
    case Enc::cap: {
      auto ch = c.val(A::chnl);
      auto m = c.val(A::mode);
      return layout_a(K(0), K(0), K(0), ch, c.add(K(0x90), c.band(m, 0xFu)));
    }
    case Enc::capi: {
      auto ch = c.val(A::chnl);
      auto delay = c.val(A::delay);
      auto cap_len = c.val(A::cap_len);
      auto ply_len = c.val(A::ply_len);
      auto m = c.val(A::mode);
      return layout_a(ply_len, cap_len, delay, ch, c.add(K(0xB0), c.band(m, 0xFu)));
    }
    // Packs three ten-bit numbers into four bytes, lowest first: ply_len in bits 0-9, cap_len in
    // 10-19, delay in 20-29. For 300, 100 and 20 the bytes are 0x2C, 0x91, 0x41, 0x01. Values
    // above 1023 lose their upper bits.
    case Enc::capi16: {
      auto ch = c.band(c.val(A::chnl), 0xFFFFu);
      auto delay = c.band(c.val(A::delay), 0x3FFu);
      auto cap_len = c.band(c.val(A::cap_len), 0x3FFu);
      auto ply_len = c.band(c.val(A::ply_len), 0x3FFu);
      auto op = c.add(K(0xB0), c.band(c.val(A::mode), 0xFu));
      auto b0 = c.band(ply_len, 0xFFu);
      auto b1 = c.add(c.band(c.shr(ply_len, 8), 0x3u), c.shl(c.band(cap_len, 0x3Fu), 2));
      auto b2 = c.add(c.band(c.shr(cap_len, 6), 0xFu), c.shl(c.band(delay, 0xFu), 4));
      auto b3 = c.band(c.shr(delay, 4), 0x3Fu);
      c.emit(b0);
      c.emit(b1);
      c.emit(b2);
      c.emit(b3);
      c.emit(K(0));
      c.emit(ch);
      c.emit(op);
      return;
    }
    // The threshold is split into 32-bit halves, upper half first: 0x100000002 gives 1, then 2.
    // Only the first row carries the channel.
    case Enc::pth: {
      auto ch = c.val(A::chnl);
      auto t = c.val(A::threshold);
      layout_b(c.shr(c.band(t, 0xFFFFFFFF00000000u), 32), K(0), ch, K(0x83));
      return layout_b(c.band(t, 0xFFFFFFFFu), K(0), K(0), K(0xC0));
    }
    case Enc::prot: {
      auto ch = c.val(A::chnl);
      auto ri = c.val(A::rot_i);
      auto rq = c.val(A::rot_q);
      layout_b(ri, K(0), ch, K(0x84));
      return layout_b(rq, K(0), K(0), K(0xC0));
    }
    case Enc::cten: {
      auto ch = c.val(A::chnl);
      return layout_a(ch, K(0), K(0), K(0), K(0x3E));
    }
    case Enc::ctdis: {
      auto ch = c.val(A::chnl);
      return layout_a(ch, K(0), K(0), K(0), K(0x3F));
    }
    // The low four bits of the value move to the upper half of the field: 3 gives 0x30, and so
    // does 0x13. ctsto packs its value the same way.
    case Enc::ctrd: {
      auto v = c.val(A::value);
      auto r = c.reg(A::reg);
      return layout_a(K(0), r, K(0), c.band(c.shl(c.band(v, 0xFu), 4), 0xF0u), K(0xB0));
    }
    case Enc::ctsto: {
      auto v = c.val(A::value);
      return layout_a(K(0), K(0), K(0), c.band(c.shl(c.band(v, 0xFu), 4), 0xF0u), K(0xB1));
    }
  }
}

}  // namespace velmora::asmb
