// The hash of a text for maps keyed by std::string that are searched with a
// std::string_view (no copy of the text to look it up).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace velmora {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace velmora
