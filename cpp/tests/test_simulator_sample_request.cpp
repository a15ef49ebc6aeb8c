// The sample view's requests over a fake index: which indexes are refused
// with which message, what is read before each decision, and the ranges a
// bounded slice asks for.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "core/simulator/sample_request.h"

using namespace velmora::simulator;

namespace {
// Scripts an index part by part and checks both what read_request makes of it and which reads it
// performs, in order. FakeIndex appends a log entry for each presence check, conversion and
// display, and outcome() folds the returned request or the thrown RequestRefusal into one string.
// A row then compares that string and the log, so outcome() has to run before the log is looked
// at. The range and text tests call request_range, slice_text and index_text directly.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A slice of optional parts (a step of 0 or less is refused by its own
// comparison), or a tuple or a number; every read is logged.
struct FakeIndex : IndexReader {
  Shape kind = Shape::Slice;
  std::optional<std::int64_t> a, b, s;
  std::vector<std::string> log;

  Shape shape() override { return kind; }
  std::string shown() override {
    log.push_back("shown");
    return "<index>";
  }
  bool has_start() override { return read("start", a); }
  bool has_stop() override { return read("stop", b); }
  bool has_step() override { return read("step", s); }
  // Leaves no log entry, so rows cannot show when this comparison happens. It dereferences s, so
  // has_step() must have answered true first.
  bool step_at_most_zero() override { return *s <= 0; }
  std::string step_shown() override { return std::to_string(*s); }
  std::int64_t start() override { return convert("start", a); }
  std::int64_t stop() override { return convert("stop", b); }
  std::int64_t step() override { return convert("step", s); }

 private:
  bool read(const char *name, const std::optional<std::int64_t> &part) {
    log.push_back(name);
    return part.has_value();
  }
  // The "=" separates converting a part from asking whether it is there: "start" is the question,
  // "=start" the conversion. The part must hold a value, which is why the "no start" row expects
  // no "=start" and a start of 0.
  std::int64_t convert(const char *name, const std::optional<std::int64_t> &part) {
    log.push_back(std::string("=") + name);
    return *part;
  }
};

using Part = std::optional<std::int64_t>;
const Part none;

// The request as text: "start:stop:step", "reversed", or "!<kind> <message>".
std::string outcome(FakeIndex &index) {
  try {
    const SampleRequest r = read_request(index);
    // Tested before formatting, so a reversed request yields one word whatever its bounds are.
    if (r.reversed()) return "reversed";
    return std::to_string(r.start) + ":" + std::to_string(r.stop) + ":" + std::to_string(r.step);
  } catch (const RequestRefusal &e) {
    return std::string(e.kind == RequestRefusal::Kind::TooLong ? "!long " : "!index ") + e.message;
  }
}
}  // namespace

CORE_TEST("simulator.sample_request_refuses_and_reads_in_order") {
  using S = IndexReader::Shape;
  struct Row {
    std::string name;
    S shape;
    Part a, b, s;
    std::string outcome;
    std::vector<std::string> reads;
  };
  const std::string at = ". current index: <index>";
  // The rows fix the order of decisions. With no bounds the refusal comes before the step is
  // looked at, even though a step of 3 is given. A bad step is refused before an open stop, and
  // without being converted. A good step is converted before the open stop is refused, and before
  // either bound is converted.
  const Row rows[] = {
      {"a tuple", S::Several, 1, 2, none,
       "!index Multiple index \"xxx[x:x, x:x]\" parameters are not supported" + at, {"shown"}},
      {"a number", S::Single, none, none, none,
       "!index Integer index \"xxx[x]\" parameters are not supported" + at, {"shown"}},
      {"no bounds", S::Slice, none, none, 3, "!index Index \"xxx[:]\" parameters are not supported" + at,
       {"start", "stop", "shown"}},
      {"a zero step", S::Slice, 1, 5, 0, "!index Invalid step: 0" + at, {"start", "stop", "step", "shown"}},
      {"a negative step before an open stop", S::Slice, 1, none, -2, "!index Invalid step: -2" + at,
       {"start", "stop", "step", "shown"}},
      {"an open stop", S::Slice, 4, none, 2, "!index Open index \"xxx[x:]\" parameters are not supported" + at,
       {"start", "stop", "step", "=step", "shown"}},
      {"a bounded slice", S::Slice, 3, 9, 2, "3:9:2", {"start", "stop", "step", "=step", "=start", "=stop"}},
      {"no start", S::Slice, none, 9, none, "0:9:1", {"start", "stop", "step", "=stop"}},
      {"an empty range", S::Slice, 9, 9, none, "9:9:1", {"start", "stop", "step", "=start", "=stop"}},
      {"a reversed range", S::Slice, 9, 3, none, "reversed", {"start", "stop", "step", "=start", "=stop"}},
      {"a range too long", S::Slice, kMin, kMax, none, "!long the requested range is too long",
       {"start", "stop", "step", "=start", "=stop"}},
      {"the longest range", S::Slice, 0, kMax, kMax, "0:" + std::to_string(kMax) + ":" + std::to_string(kMax),
       {"start", "stop", "step", "=step", "=start", "=stop"}},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    FakeIndex index;
    index.kind = row.shape;
    index.a = row.a;
    index.b = row.b;
    index.s = row.s;
    CHECK_EQ(outcome(index), row.outcome);
    CHECK_EQ(index.log, row.reads);
  }
}

CORE_TEST("simulator.sample_request_ranges") {
  struct Row {
    std::int64_t start, stop;
    std::string outcome;
  };
  // The length must fit a signed 64-bit integer. From kMin to -1 it is 2^63 - 1, which just fits;
  // from -1 to kMax or from kMin to 0 it is 2^63, one too many. kMax to kMin counts as reversed,
  // not as too long.
  const Row rows[] = {
      {0, 10, "ok"}, {10, 10, "ok"}, {10, 0, "reversed"}, {kMax, kMin, "reversed"},
      {-1, kMax, "long"}, {kMin, -1, "ok"}, {kMin, 0, "long"},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::to_string(row.start) + ".." + std::to_string(row.stop));
    std::string got;
    try {
      got = request_range(row.start, row.stop, 1).reversed() ? "reversed" : "ok";
    } catch (const RequestRefusal &e) {
      got = e.kind == RequestRefusal::Kind::TooLong ? "long" : "index";
    }
    CHECK_EQ(got, row.outcome);
  }
}

CORE_TEST("simulator.sample_request_passes_a_reader_failure_on") {
  struct Failing final : FakeIndex {
    std::int64_t start() override { throw std::invalid_argument("not an index"); }
  } index;
  // Both bounds are given so that read_request gets as far as converting the start; an open start
  // would not be converted and the throwing override would stay unused.
  index.a = 1;
  index.b = 2;
  CHECK_THROWS(std::invalid_argument, read_request(index));
}

CORE_TEST("simulator.sample_request_writes_indexes_as_text") {
  struct Row {
    std::string start, stop, step, text;
  };
  // Parts are pasted as text without being checked: a start of "a:" gives "a::". A step of "0" is
  // still written, as in "0:10:0".
  const Row rows[] = {
      {"", "", "", ":"},          {"", "", "2", "::2"},       {"0", "10", "", "0:10"},  {"", "10", "", ":10"},
      {"5", "", "", "5:"},        {"0", "10", "0", "0:10:0"}, {"5", "", "3", "5::3"},   {"a:", "", "", "a::"},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.text);
    CHECK_EQ(slice_text(row.start, row.stop, row.step), row.text);
  }
  CHECK_EQ(index_text({"0:5", "1:2:3"}), std::string("[0:5, 1:2:3]"));
  CHECK_EQ(index_text({":"}), std::string("[:]"));
  CHECK_EQ(index_text({}), std::string("[]"));
}
