#include "core/brisq/listing.h"

namespace velmora::brisq {

namespace {

void append_u(std::string &out, std::uint32_t unit) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

}  // namespace

void append_json_string(std::string &out, const std::uint32_t *cps, std::size_t n) {
  out += '"';
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = cps[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    // 0x7F is escaped as well, although JSON allows it raw, so the output holds printable ASCII
    // only.
    if (c < 0x20 || (c >= 0x7F && c <= 0xFFFF)) {
      append_u(out, c);
    } else if (c > 0xFFFF) {
      const std::uint32_t v = c - 0x10000;
      append_u(out, 0xD800 | ((v >> 10) & 0x3FF));
      append_u(out, 0xDC00 | (v & 0x3FF));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace velmora::brisq
