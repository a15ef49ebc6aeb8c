// The runner of the core tests: runs every case (or the cases named on the
// command line), prints each failure, and exits 1 when any case failed.
//   velmora_core_tests            every case
//   velmora_core_tests NAME...    the named cases ('rules.*' runs every case whose name starts with 'rules.')
//   velmora_core_tests --list     the names
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "check.h"

namespace velmora::coretest {

namespace {
int g_failures = 0;  // of the running case
std::vector<std::string> g_scopes;
}  // namespace

std::vector<Case> &cases() {
  static std::vector<Case> all;
  return all;
}

void fail(const char *file, int line, const std::string &what) {
  ++g_failures;
  const char *base = std::strrchr(file, '/');
  std::printf("    %s:%d: %s\n", base ? base + 1 : file, line, what.c_str());
  for (const auto &s : g_scopes) std::printf("      in %s\n", s.c_str());
}

Scope::Scope(std::string text) { g_scopes.push_back(std::move(text)); }
Scope::~Scope() { g_scopes.pop_back(); }

namespace {
bool selected(const Case &c, int argc, char **argv) {
  if (argc <= 1) return !c.on_request;
  for (int i = 1; i < argc; ++i) {
    const std::size_t n = std::strlen(argv[i]);
    if (n > 0 && argv[i][n - 1] == '*' ? std::strncmp(c.name, argv[i], n - 1) == 0 : std::strcmp(c.name, argv[i]) == 0)
      return true;
  }
  return false;
}
}  // namespace

}  // namespace velmora::coretest

int main(int argc, char **argv) {
  using namespace velmora::coretest;
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Case &c : cases())
      if (!c.on_request) std::printf("%s\n", c.name);
    return 0;
  }
  int run = 0, failed = 0;
  for (const Case &c : cases()) {
    if (!selected(c, argc, argv)) continue;
    ++run;
    g_failures = 0;
    std::printf("%s\n", c.name);
    try {
      c.body();
    } catch (const std::exception &e) {
      fail("(case)", 0, std::string("unexpected exception: ") + e.what());
    } catch (...) {
      fail("(case)", 0, "unexpected exception of an unknown type");
    }
    if (g_failures) {
      ++failed;
      std::printf("  FAILED (%d check%s)\n", g_failures, g_failures == 1 ? "" : "s");
    }
    std::fflush(stdout);
  }
  std::printf("%d case%s run, %d failed\n", run, run == 1 ? "" : "s", failed);
  if (run == 0) return 2;
  return failed ? 1 : 0;
}
