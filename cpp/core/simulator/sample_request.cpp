/*
 * Turns an index into a start, stop and step, or throws a refusal that quotes the index.
 * read_request settles the form of the index first, then hands the numbers to request_range, which
 * checks the length.
 */
#include "core/simulator/sample_request.h"

#include "core/simulator/sample_join.h"

namespace velmora::simulator {

namespace {
[[noreturn]] void refuse(const std::string &what, IndexReader &index) {
  throw RequestRefusal{RequestRefusal::Kind::Index, what + ". current index: " + index.shown()};
}
}  // namespace

SampleRequest read_request(IndexReader &index) {
  switch (index.shape()) {
    case IndexReader::Shape::Several:
      // refuse does not return, so this case cannot fall through to the next.
      refuse("Multiple index \"xxx[x:x, x:x]\" parameters are not supported", index);
    case IndexReader::Shape::Single:
      refuse("Integer index \"xxx[x]\" parameters are not supported", index);
    case IndexReader::Shape::Slice:
      break;
  }
  const bool start = index.has_start();
  const bool stop = index.has_stop();
  if (!start && !stop) refuse("Index \"xxx[:]\" parameters are not supported", index);
  std::int64_t step = 1;
  if (index.has_step()) {
    // Asked before index.step() converts the value, so a step at or below zero is refused even if
    // its conversion would throw.
    if (index.step_at_most_zero()) refuse("Invalid step: " + index.step_shown(), index);
    step = index.step();
  }
  // Comes after the step check, so [5::0] is refused for its step and not for its open end.
  if (!stop) refuse("Open index \"xxx[x:]\" parameters are not supported", index);
  const std::int64_t a = start ? index.start() : 0;
  return request_range(a, index.stop(), step);
}

std::string slice_text(const std::string &start, const std::string &stop, const std::string &step) {
  std::string text = start + ':' + stop + ':' + step;
  // Just one colon goes: three empty parts give "::", which becomes ":".
  if (text.back() == ':') text.pop_back();
  return text;
}

std::string index_text(const std::vector<std::string> &members) {
  std::string out = "[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ", ";
    out += members[i];
  }
  return out + ']';
}

SampleRequest request_range(std::int64_t start, std::int64_t stop, std::int64_t step) {
  SampleRequest r{start, stop, step};
  // An empty range has length 0, which still counts as a value here, so it passes.
  if (!r.reversed() && !range_length(start, stop))
    throw RequestRefusal{RequestRefusal::Kind::TooLong, "the requested range is too long"};
  return r;
}

}  // namespace velmora::simulator
