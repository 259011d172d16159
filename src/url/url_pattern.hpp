#pragma once
// URL patterns, the subset the command access rule needs: a constructor string
// "scheme://host[:port]" where "*" matches any text of a component and a leading
// "*." of a host matches one or more labels before the rest of the name.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "url/url.hpp"

namespace harlune::url {

class UrlPattern {
 public:
  // Compiles a constructor string. A host without a port admits only the
  // scheme's default port; absent or empty path, search and hash admit anything.
  static Result<UrlPattern> compile(std::string_view constructor_string);

  // Matches component by component against the URL's serialised parts.
  bool matches(const Url& url) const;

  const std::string& source_text() const { return source_text_; }

 private:
  // The compiled components are defined by the implementation.
  struct Compiled;
  std::string source_text_;
  // …
};

}  // namespace harlune::url
