#pragma once
// Globs over window labels and URL texts: "*" matches any run of characters (the
// empty one included), every other character matches itself, over the whole text.

#include <string>
#include <string_view>

#include "base/wildcard.hpp"

namespace harlune::config {

class Glob {
 public:
  explicit Glob(std::string pattern) : pattern_(std::move(pattern)) {}

  bool matches(std::string_view text) const { return wildcard_match(pattern_, text); }
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace harlune::config
