// The harness's own check: a case that fails on purpose, run only when named,
// so the test suite can see that a failed check is reported and ends the
// run with a non-zero status.
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"

CORE_TEST_ON_REQUEST("harness.reports_failures") {
  CHECK_EQ(1 + 1, 3);
  CHECK_EQ(std::vector<int>({1, 2}), std::vector<int>({1, 3}));
  CHECK_EQ(std::string("two"), std::string("three"));
  CHECK_THROWS(std::runtime_error, 0);
  throw std::runtime_error("thrown by the case");
}
