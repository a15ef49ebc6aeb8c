// The grouping and preparation rules over a fake host: what they ask of the
// host for each item (the rules run over every item of long programs).
#include "check.h"
#include "core/rules/rules.h"
#include "fake_rules_host.h"

using namespace velmora::coretest;

namespace {
// Counts what the rules ask: identities, held field values, None tests of fields.
class CountingHost : public FakeRulesHost {
 public:
  int identities = 0, gets = 0, none_tests = 0;
  std::uintptr_t identity(Ref r) override {
    ++identities;
    return FakeRulesHost::identity(r);
  }
  Ref get(Ref r, Field f) override {
    ++gets;
    return FakeRulesHost::get(r, f);
  }
  bool field_is_none(Ref r, Field f) override {
    ++none_tests;
    return is_none(FakeRulesHost::get(r, f));
  }
};
}  // namespace

CORE_TEST("rules.grouping_asks_no_identity_while_no_owner_holds_items") {
  // [owner, a, b, owner2, c]: each owner takes the items after it. Owners that
  // held nothing need no identities; one that held items keeps those not in
  // the list, in their order, and takes the list's own once.
  struct Row {
    const char *name;
    bool held;  // the first owner held [x, b] before (a previous grouping put b there)
    std::vector<std::string> first, second;
    bool identities;
  };
  const Row rows[] = {
      {"fresh", false, {"a", "b"}, {"c"}, false},
      {"held before", true, {"x", "a", "b"}, {"c"}, true},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    CountingHost h;
    const Ref u = h.ins("u", kUnfix, 0), a = h.ins("a", kFix, 0), b = h.ins("b", kFix, 0);
    const Ref u2 = h.ins("u2", kUnfix, 0), c = h.ins("c", kFix, 0);
    if (row.held) h[u].sub = {h.ins("x", kFix, 0), b};
    const List top = branch_rule(h, {u, a, b, u2, c});
    CHECK_EQ(h.names(top), (std::vector<std::string>{"u", "u2"}));
    CHECK_EQ(h.names(h[u].sub), row.first);
    CHECK_EQ(h.names(h[u2].sub), row.second);
    CHECK_EQ(h.identities > 0, row.identities);
  }
}

CORE_TEST("rules.preparation_kernel_tested_for_none_without_holding_it") {
  CountingHost h;
  const Ref kernel = h.value("k");
  const Ref given = h.ins("given", kFix, 0), missing = h.ins("missing", kFix, 0);
  h[missing].kernel = h.none();
  kernel_rule(h, {given, missing}, kernel);
  CHECK_EQ(h[given].kernel == kernel, false);
  CHECK_EQ(h[missing].kernel, kernel);
  CHECK_EQ(h.none_tests, 2);
  CHECK_EQ(h.gets, 0);  // the host's own test reads the field (here through the fake's get, not counted)
}
