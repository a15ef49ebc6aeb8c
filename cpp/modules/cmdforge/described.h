// Queues described as they are made: each record's word packed once, with
// what it was packed from (core::QueueImage), so that assemble() can copy
// the words after checking, record by record and without running any
// Python code, that every record still holds the very values its word read.
//
// Exactness (CPython 3.11, records whose attributes sit in the interpreter's
// per-instance values, no dict made): the description holds a reference to
// every value a word read (plain immutable numbers, texts, slices of ints,
// the record's own tables), so an equal address is the same, unchanged
// value; a word is used only when the queue is the same list of the same
// length holding the same records, each of the same class, still without a
// dict, with the same values array and the same value at every place its
// word read; the tables the words read show the version they had; and the
// settings snapshot is the same. Writes to other attributes (a tag, a note)
// do not matter. A queue any record of which is not one of ours, holds a
// QNumber box or keeps its attributes in a dict is not described: it is
// packed record by record (wordcache.h). On other interpreters nothing is
// described.
//
// A description belongs to one Assembler (kept with its kept words, by the
// address of the queue list) and takes 32 bytes per record, 9 per value
// read and the words themselves; each assemble() keeps those of the queues
// it packed. Checking costs a read of every record's header and values
// array: on a large queue that, not the copy, is what assemble() spends.
#pragma once

#include <memory>

#include "cmdq.h"
#include "core/cmdforge/queue_image.h"

namespace velmora::bind::cmdforge {

class Described {
 public:
  Described() = default;
  ~Described() { release(); }
  Described(const Described &) = delete;
  Described &operator=(const Described &) = delete;

  // Pack the records of `list` (a list) as drive or probe words. The result
  // is complete only when every record could be described. May run Python
  // code (a table look-up meeting a user key); what it read is then checked
  // by matches() like any later change.
  static std::unique_ptr<Described> of(PyObject *list, const FastSettings &s, bool probe);

  // True when `list` still packs to words(): runs no Python code.
  bool matches(PyObject *list, const FastSettings &s) const;
  bool probe() const { return img_.probe; }
  bool complete() const { return img_.complete; }
  // False when describing read only dicts of text keys (so ran no Python code).
  bool code_may_have_run() const { return code_ran_; }
  std::size_t length() const { return length_; }
  const std::vector<std::uint8_t> &words() const { return img_.words; }

 private:
  void release();
  core::QueueImage img_;
  std::size_t length_ = 0;  // the list's length when described
  bool code_ran_ = false;
};

// The description of `queue` to pack from: `kept` if it still holds, else
// a new one. Returns null when the queue must be packed record by record;
// `keep` then receives what to keep for next time (a queue found not
// describable is not tried again while its length stays).
std::unique_ptr<Described> description_for(PyObject *queue, const FastSettings &s, bool probe,
                                           std::unique_ptr<Described> kept, std::unique_ptr<Described> &keep);

// True for the kinds packed as probe words.
bool probe_kind(Kind k);

// Describe `list` for the Assembler `self` (drive or probe by its first
// record of ours), replacing what was described for it before.
void describe_queue(PyObject *self, PyObject *list);
void describe_queue(PyObject *self, PyObject *list, bool probe);

}  // namespace velmora::bind::cmdforge
