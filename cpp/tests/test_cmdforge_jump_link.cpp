// Jump linking of the command-queue route as plain data: which records take
// a step, the entry each jump's target names, the records whose target the
// module must look up itself, and the stop at the first missing target.
#include <string>
#include <vector>

#include "check.h"
#include "core/cmdforge/jump_link.h"

using namespace velmora::cmdforge;

namespace {

// A queue written as letters: '.' a record that is no jump, a digit d a
// jump to tag d, '?' a jump whose target is no text. The map is written as
// the entries of the tags 0..9 ('-' no entry), or null for a map that is
// not plain data.
std::vector<LinkRecord> queue_of(const std::string &q) {
  std::vector<LinkRecord> out;
  for (char c : q) {
    if (c == '.')
      out.push_back({});
    else if (c == '?')
      out.push_back({true, false, kNoTag});
    else
      out.push_back({true, true, static_cast<TagId>(c - '0')});
  }
  return out;
}

LinkSymbols map_of(const char *m) {
  LinkSymbols s;
  if (!m) return s;
  s.known = true;
  for (const char *p = m; *p; ++p) s.entry.push_back(*p == '-' ? kNoEntry : static_cast<std::uint32_t>(*p - '0'));
  return s;
}

// The plan as text: "record:=entry" for a set, "record:?" for a look-up,
// "record:!" for a missing target.
std::string plan_text(const std::vector<LinkStep> &plan) {
  std::string out;
  for (const LinkStep &s : plan) {
    out += std::to_string(s.record);
    out += ':';
    switch (s.action) {
      case LinkAction::set:
        out += '=';
        out += std::to_string(s.entry);
        break;
      case LinkAction::look_up: out += "?"; break;
      case LinkAction::missing: out += "!"; break;
    }
    out += " ";
  }
  return out;
}

}  // namespace

CORE_TEST("cmdforge.jump_link_plans") {
  struct Row {
    const char *queue, *map, *plan;
  };
  const Row rows[] = {
      {"", "", ""},
      {"...", "012", ""},
      {"0", "0", "0:=0 "},
      {".1.0", "10", "1:=0 3:=1 "},
      {"22", "--5", "0:=5 1:=5 "},            // two jumps to one target
      {".3", "01", "1:! "},                    // a tag the map does not hold
      {"0.9.0", "0", "0:=0 2:! "},             // linked up to the missing one, then stopped
      {"?0", "0", "0:? 1:=0 "},                // a target that is no text is looked up
      {"0?5", nullptr, "0:? 1:? 2:? "},        // a map that is no plain data: every target looked up
      {"..", nullptr, ""},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::string("queue '") + row.queue + "' map " + (row.map ? row.map : "(not plain)"));
    CHECK_EQ(plan_text(plan_links(queue_of(row.queue), map_of(row.map))), std::string(row.plan));
  }
}

CORE_TEST("cmdforge.jump_link_unknown_tag") {
  // a text the map never held has no id: it is missing, whatever the map holds
  LinkSymbols s = map_of("0123");
  const std::vector<LinkRecord> q = {{true, true, kNoTag}, {true, true, 1}};
  CHECK_EQ(plan_text(plan_links(q, s)), std::string("0:! "));
}
