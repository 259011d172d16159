#pragma once
// Globs over labels and URL texts: "*" matches any run of characters (the empty
// one included), "\" makes the next character literal, every other character
// matches itself. A glob matches the whole text.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlune::config {

class Glob {
 public:
  // Fails on a "\" with nothing after it.
  static Result<Glob> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Token {
    bool any_run;  // "*"
    char literal;
  };
  Glob(std::string pattern, std::vector<Token> tokens) : pattern_(std::move(pattern)), tokens_(std::move(tokens)) {}

  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace harlune::config
