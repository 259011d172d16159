/*
 * Compiles a glob text into tokens and matches them over a whole text. Compiling folds each run of
 * "*" into one any-run token, and "\" makes the next character a literal.
 */
#include "config/glob.hpp"

namespace harlune::config {

Result<Glob> Glob::compile(std::string_view pattern) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (tokens.empty() || !tokens.back().any_run) tokens.push_back({true, 0});
    } else if (c == '\\') {
      // A trailing "\" has nothing to escape, so the pattern is rejected.
      if (++i == pattern.size()) return fail("glob \"" + std::string(pattern) + "\" ends in an unescaped \"\\\"");
      tokens.push_back({false, pattern[i]});
    } else {
      tokens.push_back({false, c});
    }
  }
  return Glob(std::string(pattern), std::move(tokens));
}

// Greedy scan that backtracks only to the last "*": linear for the globs we use,
// at worst text length × glob length.
bool Glob::matches(std::string_view text) const {
  std::size_t t = 0;
  std::size_t g = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume_at = 0;
  while (t < text.size()) {
    if (g < tokens_.size() && tokens_[g].any_run) {
      // The star first takes no characters; `resume_at` remembers where its run would grow.
      star = g++;
      resume_at = t;
    } else if (g < tokens_.size() && tokens_[g].literal == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++resume_at;
    } else {
      return false;
    }
  }
  while (g < tokens_.size() && tokens_[g].any_run) ++g;
  return g == tokens_.size();
}

}  // namespace harlune::config
