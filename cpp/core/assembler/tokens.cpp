/*
 * Splits a line into views of its own bytes and writes case-changed copies, both into containers
 * the caller can reuse.
 */
#include "core/assembler/tokens.h"

namespace velmora::asmb {

void split_tokens(std::string_view line, std::vector<std::string_view> &out) {
  out.clear();
  const char *p = line.data();
  const char *end = p + line.size();
  while (true) {
    p = skip_separators(p, end);
    if (p == end) return;
    const char *e = token_end(p, end);
    out.emplace_back(p, static_cast<std::size_t>(e - p));
    // A token has at least one byte, so p moves forward and the loop ends.
    p = e;
  }
}

void ascii_lower(std::string_view in, std::string &out) {
  out.assign(in);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

void ascii_upper(std::string_view in, std::string &out) {
  out.assign(in);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

}  // namespace velmora::asmb
