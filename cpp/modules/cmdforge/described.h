// A queue's words packed record by record, described while every record
// is one of ours packed by the fast path: each word with the reads it was
// packed from (core::QueueImage), so that a later assemble() can copy the
// words once it knows those reads would give the very same values.
//
// Exactness: the description holds every value a word read (exact ints,
// floats, texts and slices of ints, which never change, and the record's
// own tables), so an equal identity is the same, unchanged value. A word is
// used only when the queue is a list of the same length holding the same
// records, each of the kind it had (its class as the module made it, the
// runtime's class guard), when the settings are the same values, and when
// every read of its word gives the same value again. That is known in one
// of two ways:
//   * read again by the standard attribute look-up and compared (every
//     route of changing an attribute, a new __dict__ or a new __class__
//     shows there); or
//   * from stamps (dict_stamps.h), for the queues of the intake: each
//     record's __dict__ (made for it then) and each table was stamped
//     before it was read, so the record (held here) still holding that
//     very dict (held too) and the stamps holding mean nothing the word
//     read has changed. A stamp that fails sends the queue
//     to the reads again, which stamp it anew (read after stamping, as
//     first) when they all match.
// No other check takes part: no version is taken as unchanged where the
// interpreter keeps none. Writes to attributes the word does not read (a
// tag) leave it valid (once read again). A queue with a record that is not
// one of ours, or holds a QNumber box, is packed afresh at every call.
//
// A description belongs to one Assembler (kept_words.h), holds its records
// and takes 32 bytes per record and per value read, besides the words.
#pragma once

#include <memory>

#include "cmdq.h"
#include "core/cmdforge/queue_image.h"
#include "runtime/py/dict_watch.h"

namespace velmora::bind::cmdforge {

class Described {
 public:
  Described() = default;
  ~Described() { release(); }
  Described(const Described &) = delete;
  Described &operator=(const Described &) = delete;

  // The words of `queue` (a list, read in place, re-reading its length; any
  // other sequence, read as a list of it), packed record by record as drive
  // or probe words: the module's own records by the fast path, any other
  // record, or one the fast path cannot take, as bytes(rec). Described when
  // the queue is a list and every record was packed by the fast path from
  // plain values, when asked (`describe`). Runs user code where packing
  // does (a user __bytes__); its errors propagate. With `describe_only`,
  // stops (returning null) at the first record that cannot be described,
  // before asking it for bytes.
  // With `stamp`, each record's dict (made when it has none) and each table
  // is stamped before it is read; where a record's dict must be its own to
  // be stamped (dict_stamps.h), the queue is stamped only with
  // `own_records` (its records made by the caller, so no one else holds
  // their dicts), each record then given a copy of its dict as its own.
  static std::unique_ptr<Described> pack(PyObject *queue, const FastSettings &s, bool probe, bool describe,
                                         bool describe_only, bool stamp, bool own_records);
  // Drop the words of a description that is not complete: kept only to
  // tell that its queue was packed before.
  void forget_words() {
    if (!img_.complete) std::vector<std::uint8_t>().swap(img_.words);
  }

  // True when `list` still packs to words() under settings s: from the
  // stamps when they hold, else by reading every noted value again by the
  // standard look-up (which runs user code only through a key of the
  // user's type in a record's __dict__ or table), stamping a stamped
  // description anew on the way.
  bool matches(PyObject *list, const FastSettings &s);
  bool probe() const { return img_.probe; }
  bool complete() const { return img_.complete; }
  bool stamped() const { return img_.stamped; }
  // Whether describing was asked for and met a record it cannot describe.
  bool not_describable() const { return not_describable_; }
  std::size_t length() const { return length_; }  // the list's length when packed
  const std::vector<std::uint8_t> &words() const { return img_.words; }

 private:
  void release();
  bool same_from_stamps(PyObject *list) const;
  bool same_reads(PyObject *list);
  core::QueueImage img_;
  FastSettings settings_;
  std::size_t length_ = 0;
  bool not_describable_ = false;
  rt::WatchMark mark_;  // stamps taken from here on (watchers)
};

// The words of `queue` for this call: `kept` if it still holds, else the
// queue packed afresh (described when it can be, if it was packed before).
std::unique_ptr<Described> words_for(PyObject *queue, const FastSettings &s, bool probe,
                                     std::unique_ptr<Described> kept);

// True for the kinds packed as probe words.
bool probe_kind(Kind k);

// Describe and stamp `list` for the Assembler `self` (drive or probe by its
// first record of ours), replacing what was described for it before.
// `own_records`: every record of the list was made by the caller just now.
void describe_queue(PyObject *self, PyObject *list, bool own_records);
void describe_queue(PyObject *self, PyObject *list, bool probe, bool own_records);

}  // namespace velmora::bind::cmdforge
