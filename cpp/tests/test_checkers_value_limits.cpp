// The checkers' value limits on plain numbers: the play amplitude code, the
// frame frequency, the capture width on the 16 ns grid, the envelope peak,
// and which IR classes the checkers single out.
#include <cmath>
#include <limits>
#include <vector>

#include "check.h"
#include "core/checkers/program.h"
#include "core/checkers/value_limits.h"

using namespace velmora::checkers;
namespace iv = velmora::ir;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

CORE_TEST("checkers.limits.amplitude_and_frequency") {
  struct Row {
    double x;
    std::int64_t limit;
    bool over;
  };
  const Row rows[] = {
      {32767.0, kPlayAmpMax, false},   {32767.5, kPlayAmpMax, true},  {-40000.0, kPlayAmpMax, false},
      {kNaN, kPlayAmpMax, true},       {kInf, kPlayAmpMax, true},     {-kInf, kPlayAmpMax, false},
      {1e10, kFrameFreqMax, false},    {1.0000001e10, kFrameFreqMax, true}, {kNaN, kFrameFreqMax, true},
  };
  for (const Row &r : rows) {
    CHECK_SCOPE("x = " + std::to_string(r.x));
    CHECK_EQ(over(r.x, r.limit), r.over);
  }
  CHECK(!over(std::int64_t{32767}, kPlayAmpMax));
  CHECK(over(std::int64_t{32768}, kPlayAmpMax));
  CHECK(over(std::numeric_limits<std::int64_t>::max(), kFrameFreqMax));
  CHECK(!over(std::numeric_limits<std::int64_t>::min(), kFrameFreqMax));
}

CORE_TEST("checkers.limits.capture_grid") {
  struct Row {
    double ns;
    bool misaligned;
  };
  const Row rows[] = {
      {0.0, false},  {16.0, false}, {32.0, false}, {1000.0, true},  {992.0, false}, {-16.0, false},
      {-8.0, true},  {15.5, false},  // 15.5 rounds half to even to 16
      {16.5, false}, {17.5, true},   {8.0, true},  {kNaN, true},    {kInf, true},   {-kInf, true},
  };
  for (const Row &r : rows) {
    CHECK_SCOPE("ns = " + std::to_string(r.ns));
    CHECK_EQ(misaligned_ns(r.ns), r.misaligned);
  }
}

CORE_TEST("checkers.limits.envelope_peak") {
  const std::vector<std::vector<double>> fine = {{}, {0.0}, {1.0, -1.0, 0.5}};
  const std::vector<std::vector<double>> over_one = {{1.0000001}, {0.0, -1.5}, {0.0, kNaN}, {kInf}};
  for (const auto &s : fine) CHECK(!peak_over(s));
  for (const auto &s : over_one) CHECK(peak_over(s));
}

CORE_TEST("checkers.limits.kind_bits") {
  struct Row {
    iv::Kind kind;
    std::uint32_t bits;
  };
  const Row rows[] = {
      {iv::Kind::IRNop, kNop},         {iv::Kind::IRDelay, kDelay},     {iv::Kind::IRWait, kWait},
      {iv::Kind::IRWaitTrig, kWaitTrig}, {iv::Kind::IRFrameRst, kFrameRst}, {iv::Kind::IRCapture, kCapture},
      {iv::Kind::IRPlayImm, kPlayImm}, {iv::Kind::IRFrame, kFrame},     {iv::Kind::IREnvelope, kEnvelope},
      {iv::Kind::IRWaitPoints, 0},     {iv::Kind::IRPlayDDRImm, 0},     {iv::Kind::FixIR, 0},
      {iv::Kind::none, 0},
  };
  for (const Row &r : rows) {
    CHECK_SCOPE(std::string(velmora::ir::kind_name(r.kind)));
    CHECK_EQ(kind_bits(r.kind), r.bits);
  }
}
