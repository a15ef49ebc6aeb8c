// The words kept between assemble() calls: per Assembler, the description
// of each queue it packed (described.h: its words and what they were packed
// from), looked up by the address of the queue list (a description is
// checked record by record before its words are used, so a new list at an
// old address is only packed afresh). Kept from the intake's queues and
// from a queue's second packing on; each assemble() keeps those of the
// queues it packed; all are dropped with the Assembler.
#pragma once

#include <Python.h>

#include <memory>
#include <unordered_map>

namespace velmora::bind::cmdforge {

class Described;  // described.h

// The kept words of one assemble() call: taken from the assembler's store
// queue by queue and made the assembler's store by commit(). Nothing here
// holds a pointer into the store across Python code run by the caller (a
// user __bytes__ may even call assemble()).
class KeptWords {
 public:
  explicit KeptWords(PyObject *assembler);
  KeptWords(const KeptWords &) = delete;
  KeptWords &operator=(const KeptWords &) = delete;
  ~KeptWords();
  // The description kept for `queue`, if any (taken out of the store).
  std::unique_ptr<Described> take(PyObject *queue);
  // Keep `d` for `queue` (one that does not describe the whole queue only
  // as the mark that the queue was packed).
  void keep(PyObject *queue, std::unique_ptr<Described> d);
  void commit();

 private:
  const void *key_;
  bool on_ = false;
  std::unordered_map<const void *, std::unique_ptr<Described>> described_;
};

// Keep the description of a queue the assembler made (its intake).
void put_described(PyObject *assembler, PyObject *queue, std::unique_ptr<Described> d);

// Drop the description kept for `queue`, if any: the intake's, for a queue
// it has just replaced in the assembler's tables (the records it holds are
// then released there, as the replaced queue's own would be, rather than by
// the next assemble(), which would drop it as a queue it no longer packs).
void forget_described(PyObject *assembler, PyObject *queue);

}  // namespace velmora::bind::cmdforge
