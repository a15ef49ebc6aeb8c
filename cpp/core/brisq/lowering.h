// Compilation of an instruction queue over plain data: the queue tree
// (records, IF blocks with their ELSE blocks, counted loops) lowered to the
// flat command list, with the placeholders resolved and dropped.
//
// The module describes the program (a tag id per record, its target's id,
// which blocks hold what), this engine plans the list (what each element is
// made from and which tag id its target names), and the module makes the
// elements. Tags are small ids: equal tag texts share an id; every element
// the lowering makes gets a new id, above those of the description.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::brisq {

inline constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// A record of the program (or an object the caller adds to the list).
struct RecordDesc {
  std::uint32_t tag = kNoId;     // its tag's id
  std::uint32_t target = kNoId;  // its target's id; kNoId: none, or nothing a hand-off can move
  bool placeholder = false;      // a placeholder: it stands for the element after it
  bool wait_or_end = false;      // a wait or an end (the list needs no closing wait after it)
  bool end = false;              // an end
};

enum class Shape : std::uint8_t { plain, branch, loop };

// One queue of the tree: its items are Items[first, first + count).
struct BlockDesc {
  Shape shape = Shape::plain;
  std::uint32_t first = 0, count = 0;
  std::uint32_t else_block = kNoId;  // branch: the queue lowered as its ELSE part, if any
  std::uint32_t key = kNoId;         // branch: the record of its conditional jump (kept, not copied)
};

struct ItemDesc {
  bool block = false;
  std::uint32_t index = 0;  // into Program::blocks or Program::records
};

struct Program {
  std::vector<RecordDesc> records;
  std::vector<BlockDesc> blocks;
  std::vector<ItemDesc> items;
  std::uint32_t n_ids = 0;  // tag ids in use by the description
};

// What one element of the compiled list is made from.
enum class Make : std::uint8_t {
  copy,           // a copy of record `ref`
  given,          // record `ref` itself (an IF block's conditional jump, the caller's objects)
  wait,           // a new wait
  placeholder,    // a new placeholder (dropped when resolved)
  jump,           // a new jump
  counter_reset,  // a new "counter = 0" of loop block `ref`
  counter_step,   // a new "counter + 1" of loop block `ref`
  loop_exit,      // a new jump out of loop block `ref` once its count is reached
};

struct Element {
  Make make = Make::wait;
  std::uint32_t ref = kNoId;
  std::uint32_t tag = kNoId;     // new elements: a new id
  std::uint32_t target = kNoId;  // as first set, before the hand-offs; kNoId: none
};

// The elements of block `root` appended to `out` in list order, as the
// step-by-step lowering gives them (placeholders included, targets as first
// set). New elements take ids from p.n_ids upward, and p.n_ids grows past them.
void lower(Program &p, std::uint32_t root, std::vector<Element> &out);

// True when a list ending with this element needs no closing wait / end.
bool closes_with_wait(const Program &p, const Element &e);
bool closes_with_end(const Program &p, const Element &e);

// The list with every placeholder dropped and every target moved on by the
// hand-offs (a placeholder hands a jump naming its tag to the element after
// it, in list order). False when a placeholder ends the list. Ids of equal
// tags need not be equal in the list: `canonical` gives the id to compare
// for a placeholder's successor's tag and for a target the lowering set.
bool resolve(const Program &p, std::vector<Element> &list,
             const std::function<std::uint32_t(std::uint32_t)> &canonical);

}  // namespace velmora::brisq
