// A tiny test harness for the core engines: cases register themselves by
// name, checks record a failure with file, line and the values compared, and
// the runner (run.cpp) prints every failure and exits non-zero when any
// case failed. No interpreter and no test library: only the C++ compiler.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace velmora::coretest {

struct Case {
  const char *name;
  void (*body)();
  bool on_request;  // runs only when named on the command line
};

std::vector<Case> &cases();

struct Register {
  Register(const char *name, void (*body)(), bool on_request = false) {
    cases().push_back(Case{name, body, on_request});
  }
};

// Records one failed check of the running case.
void fail(const char *file, int line, const std::string &what);

// A value as the failure message shows it.
template <class T>
std::string show(const T &v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_convertible_v<const T &, std::string>) {
    std::string s(1, '"');
    s.append(std::string(v));
    s.push_back('"');
    return s;
  } else if constexpr (requires(std::ostream &o) { o << v; }) {
    std::ostringstream o;
    o.precision(17);
    o << v;
    return o.str();
  } else if constexpr (requires { v.begin(); v.end(); }) {
    std::string s = "{";
    bool first = true;
    for (const auto &x : v) {
      s += first ? "" : ", ";
      s += show(x);
      first = false;
    }
    return s + "}";
  } else {
    return "<value>";
  }
}

template <class A, class B>
void check_eq(const A &a, const B &b, const char *ta, const char *tb, const char *file, int line) {
  if (!(a == b)) fail(file, line, std::string(ta) + " == " + tb + "\n      left:  " + show(a) + "\n      right: " + show(b));
}

}  // namespace velmora::coretest

#define CT_CAT2(a, b) a##b
#define CT_CAT(a, b) CT_CAT2(a, b)

// CORE_TEST(name) { ... }: a case named "name" (use "engine.behaviour").
#define CORE_TEST(name) CT_CASE(name, false, __COUNTER__)
// A case that runs only when named on the command line (the harness's own check).
#define CORE_TEST_ON_REQUEST(name) CT_CASE(name, true, __COUNTER__)
#define CT_CASE(name, on_request, id) CT_CASE2(name, on_request, id)
#define CT_CASE2(name, on_request, id)                                                                 \
  static void ct_case_##id();                                                                        \
  static const ::velmora::coretest::Register ct_reg_##id(name, &ct_case_##id, on_request);          \
  static void ct_case_##id()

#define CHECK(cond)                                                              \
  do {                                                                           \
    if (!(cond)) ::velmora::coretest::fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
  } while (0)

#define CHECK_EQ(a, b) ::velmora::coretest::check_eq((a), (b), #a, #b, __FILE__, __LINE__)

// The expression throws an exception of type `type` (any other outcome fails).
#define CHECK_THROWS(type, expr)                                                                  \
  do {                                                                                            \
    bool ct_thrown = false;                                                                       \
    try {                                                                                         \
      (void)(expr);                                                                               \
    } catch (const type &) {                                                                      \
      ct_thrown = true;                                                                           \
    }                                                                                             \
    if (!ct_thrown) ::velmora::coretest::fail(__FILE__, __LINE__, "CHECK_THROWS(" #type ", " #expr ")"); \
  } while (0)

// A label for the checks that follow in a table loop ("case 3: ...").
#define CHECK_SCOPE(text) ::velmora::coretest::Scope CT_CAT(ct_scope_, __LINE__)(text)

namespace velmora::coretest {
// Names the table row whose checks fail while it lives.
class Scope {
 public:
  explicit Scope(std::string text);
  ~Scope();
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
};
}  // namespace velmora::coretest
