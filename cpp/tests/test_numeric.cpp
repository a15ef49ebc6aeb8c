// The interpreter-exact numerics of the core: rounding, conversion to int64
// with a status, float and int text, floor division, frame words; and tags.
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "core/numeric.h"
#include "core/tag.h"

using namespace velmora::num;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

CORE_TEST("numeric.rounding_and_truncation_to_int64") {
  // round(x) (half to even) and int(x) (toward zero), each with its status
  struct To {
    IntStatus status;
    std::int64_t value;
  };
  // The value 0 here is never compared, because the loop checks the output only when the status is
  // ok.
  const To too_big{IntStatus::too_big, 0};
  struct Row {
    double x;
    To round, trunc;
  };
  // The hard rows sit at the edges of double precision. Adding 0.5 to 0.49999999999999994 and
  // flooring would give 1, not 0. 4503599627370495.5 is a tie that goes up to the even neighbour.
  // 9223372036854774784 is the largest double below 2^63, while 2^63 itself is already out of
  // range; -2^63 still fits, and the next double below it does not.
  const Row rows[] = {
      {0.5, {IntStatus::ok, 0}, {IntStatus::ok, 0}},
      {1.5, {IntStatus::ok, 2}, {IntStatus::ok, 1}},
      {2.5, {IntStatus::ok, 2}, {IntStatus::ok, 2}},
      {-2.5, {IntStatus::ok, -2}, {IntStatus::ok, -2}},
      {2.9, {IntStatus::ok, 3}, {IntStatus::ok, 2}},
      {-2.9, {IntStatus::ok, -3}, {IntStatus::ok, -2}},
      {0.49999999999999994, {IntStatus::ok, 0}, {IntStatus::ok, 0}},
      {4503599627370495.5, {IntStatus::ok, 4503599627370496}, {IntStatus::ok, 4503599627370495}},
      {-9223372036854775808.0, {IntStatus::ok, kMin}, {IntStatus::ok, kMin}},
      {9223372036854774784.0, {IntStatus::ok, 9223372036854774784}, {IntStatus::ok, 9223372036854774784}},
      {9223372036854775808.0, too_big, too_big},
      {-9223372036854777856.0, too_big, too_big},
      {1e300, too_big, too_big},
      {kNan, {IntStatus::nan, 0}, {IntStatus::nan, 0}},
      {-kInf, {IntStatus::inf, 0}, {IntStatus::inf, 0}},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE("x = " + float_str(row.x));
    for (bool rounding : {true, false}) {
      std::int64_t out = 0;
      const IntStatus s = rounding ? round_to_int64(row.x, out) : trunc_to_int64(row.x, out);
      const To &want = rounding ? row.round : row.trunc;
      CHECK_EQ(static_cast<int>(s), static_cast<int>(want.status));
      if (s == IntStatus::ok) CHECK_EQ(out, want.value);
    }
  }
  // The result must be negative zero, which compares equal to 0.0, so only the sign bit can show
  // it.
  CHECK(std::signbit(round_half_even(-0.4)));
  CHECK(std::isnan(round_half_even(kNan)));
}

CORE_TEST("numeric.float_and_int_text_as_the_interpreter_writes_them") {
  struct Row {
    double x;
    const char *text;
  };
  // The text is the shortest that reads back as the same double. Exponent form starts at 1e16 and
  // below 1e-4, and a whole number in plain form keeps its ".0".
  const Row rows[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},       {1.0, "1.0"},           {0.1, "0.1"},
      {1e16, "1e+16"},        {1e15, "1000000000000000.0"}, {1e-4, "0.0001"}, {1e-5, "1e-05"},
      {0.30000000000000004, "0.30000000000000004"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {kInf, "inf"}, {-kInf, "-inf"}, {kNan, "nan"},
      {123456789012345678.0, "1.2345678901234568e+17"},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.text);
    CHECK_EQ(float_str(row.x), std::string(row.text));
  }
  CHECK_EQ(int_str(0), std::string("0"));
  // The lowest value has no positive counterpart in int64, so negating it before writing the
  // digits would overflow.
  CHECK_EQ(int_str(kMin), std::string("-9223372036854775808"));
  CHECK_EQ(int_str(kMax), std::string("9223372036854775807"));
}

CORE_TEST("numeric.floor_division_and_modulo") {
  struct Row {
    std::int64_t a, b;
    bool ok;
    std::int64_t q, r;
  };
  // The quotient rounds down and the remainder takes the divisor's sign: -7 by 2 gives -4 and 1,
  // since -4 * 2 + 1 = -7. Dividing kMin by -1 fails because 2^63 does not fit.
  const Row rows[] = {
      {7, 2, true, 3, 1},   {-7, 2, true, -4, 1}, {7, -2, true, -4, -1}, {-7, -2, true, 3, -1},
      {6, 3, true, 2, 0},   {1, 0, false, 0, 0},  {kMin, -1, false, 0, 0},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::to_string(row.a) + " // " + std::to_string(row.b));
    std::int64_t q = 0, r = 0;
    CHECK_EQ(floordiv(row.a, row.b, q), row.ok);
    if (row.ok) {
      CHECK_EQ(q, row.q);
      CHECK(floormod(row.a, row.b, r));
      CHECK_EQ(r, row.r);
    }
  }
  // Starts at 1 so that a zero afterwards proves the call wrote it.
  std::int64_t r = 1;
  CHECK(floormod(kMin, std::int64_t{-1}, r) && r == 0);  // the modulo fits where the quotient does not
  double q = 0, m = 0;
  // -7.5 / 2 is -3.75, floored to -4, which leaves -7.5 + 8 = 0.5.
  CHECK(floordiv(-7.5, 2.0, q) && q == -4.0);
  CHECK(floormod(-7.5, 2.0, m) && m == 0.5);
  CHECK(floormod(7.5, -2.0, m) && m == -0.5);
  CHECK(!floordiv(1.0, 0.0, q));
  CHECK(!floormod(1.0, 0.0, m));
}

CORE_TEST("numeric.frame_words_before_rounding") {
  // freq / 2.5e8 * 2^32 / 32 and phase / (2 pi) * 2^32 / 32, in this order
  CHECK_EQ(frame_freq_word_raw(2.5e8), 134217728.0);
  // Doubles are compared exactly and every operation rounds, so regrouping these factors could
  // change the last bit.
  CHECK_EQ(frame_freq_word_raw(1e8), 1e8 / 2.5e8 * 4294967296.0 / 32);
  CHECK_EQ(frame_phase_word_raw(kPi), 67108864.0);
  CHECK_EQ(frame_phase_word_raw(1.0), 1.0 / kTwoPi * 4294967296.0 / 32);
}

CORE_TEST("tag.ten_hex_digits_never_repeated") {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    const std::string t = velmora::tag::next();
    CHECK_EQ(t.size(), std::size_t{10});
    for (char c : t) CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    CHECK(seen.insert(t).second);
  }
  // Ten hex digits hold 40 bits, so a value at or above 2^40 would not fit a tag.
  for (int i = 0; i < 1000; ++i) CHECK(velmora::tag::next_value() < (std::uint64_t{1} << 40));
}

CORE_TEST("tag.a_forked_child_draws_neither_its_parents_tags_nor_the_ones_before") {
  std::set<std::string> before;
  // Drawing before the fork means that any generator state is already in use when the child copies
  // it.
  for (int i = 0; i < 1000; ++i) before.insert(velmora::tag::next());
  int fds[2];
  CHECK_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  CHECK(pid >= 0);
  if (pid == 0) {  // the child: its next tags, ten characters each, into the pipe
    close(fds[0]);
    for (int i = 0; i < 1000; ++i) {
      const std::string t = velmora::tag::next();
      // A short or failed write ends the child with status 1, which the parent checks after
      // waitpid.
      if (write(fds[1], t.data(), t.size()) != static_cast<ssize_t>(t.size())) _exit(1);
    }
    // _exit keeps the child from running the remaining tests and from flushing stdio buffers
    // copied from the parent.
    _exit(0);
  }
  // The parent must drop its own write end, or read would never report end of file and the loop
  // below would hang.
  close(fds[1]);
  std::string text;
  char buf[4096];
  // The pipe is drained before waitpid; a child blocked on a full pipe would otherwise never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = -1;
  CHECK_EQ(waitpid(pid, &status, 0), pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CHECK_EQ(text.size(), std::size_t{10000});
  std::set<std::string> parent_after;
  // Drawn after the fork, like the child's tags, so a child that merely continued the copied state
  // would repeat these.
  for (int i = 0; i < 1000; ++i) parent_after.insert(velmora::tag::next());
  int seen_before = 0, seen_in_parent = 0;
  for (std::size_t p = 0; p + 10 <= text.size(); p += 10) {
    const std::string t = text.substr(p, 10);
    seen_before += before.count(t) ? 1 : 0;
    seen_in_parent += parent_after.count(t) ? 1 : 0;
  }
  CHECK_EQ(seen_before, 0);
  CHECK_EQ(seen_in_parent, 0);
}
