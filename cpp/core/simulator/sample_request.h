// A request of the sample view, view[index]: the indexes it refuses, with
// their messages, and the range [start, stop) taken every step-th that it
// asks for. The index is read through an IndexReader, each part only when
// the decision needs it, so the refusals come in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::simulator {

// A refused request: the index is not a bounded slice with a positive step
// (kind Index), or its range is longer than the int64 range (kind TooLong).
struct RequestRefusal {
  enum class Kind { Index, TooLong };
  Kind kind;
  std::string message;
};

// What a request asks for: [start, stop) every step-th (step >= 1). A
// reversed range (start > stop) gives no sample and reads nothing.
struct SampleRequest {
  std::int64_t start = 0, stop = 0, step = 1;
  bool reversed() const { return start > stop; }
};

// The parts of the index as the request reads them. Any member may throw
// (a conversion that fails); the request then fails with that exception.
class IndexReader {
 public:
  // A tuple of indexes, a single number, or anything else (read as a slice).
  enum class Shape { Several, Single, Slice };
  virtual ~IndexReader() = default;
  virtual Shape shape() = 0;
  // The index as the refusals write it: "[0:10, ::2]", "[3]", "[5:]".
  virtual std::string shown() = 0;
  // Whether the slice has each part (read in this order: start, stop, step).
  virtual bool has_start() = 0;
  virtual bool has_stop() = 0;
  virtual bool has_step() = 0;
  // Whether the step is at most zero, by the step's own comparison, and its text.
  virtual bool step_at_most_zero() = 0;
  virtual std::string step_shown() = 0;
  // The parts as positions.
  virtual std::int64_t start() = 0;
  virtual std::int64_t stop() = 0;
  virtual std::int64_t step() = 0;
};

// The text of one slice member as the refusals write it: its start, stop and
// step texts (empty when absent) joined with ":", one final ":" dropped:
// "0:10", "::2", "5:", ":".
std::string slice_text(const std::string &start, const std::string &stop, const std::string &step);
// The member texts joined with ", " inside brackets: "[0:10, ::2]".
std::string index_text(const std::vector<std::string> &members);

// Reads and checks the index; throws RequestRefusal.
SampleRequest read_request(IndexReader &index);

// The range [start, stop) every step-th (step >= 1): reversed when start >
// stop; RequestRefusal (TooLong) when its length passes the int64 range.
SampleRequest request_range(std::int64_t start, std::int64_t stop, std::int64_t step);

}  // namespace velmora::simulator
