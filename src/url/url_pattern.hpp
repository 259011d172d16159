#pragma once
// URL patterns, the subset the command access rule needs: a constructor string
// "scheme://host[:port][/path][?search][#hash]" (or "scheme:path" for URLs without a
// host) where "*" matches any text of a component, the empty text included, and a
// leading "*." of a host matches one or more labels and a dot before the rest of the
// name. Named groups, regular expressions, "{…}" groups, modifiers, escapes and user
// info are not part of the subset: compiling them fails.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "url/url.hpp"

namespace harlune::url {

class UrlPattern {
 public:
  // Compiles a constructor string. A host without a port admits only the scheme's
  // default port; an absent or empty path (or the path "/"), search and hash admit
  // anything; user name and password always admit anything.
  static Result<UrlPattern> compile(std::string_view constructor_string);

  // Matches component by component against the URL's serialised parts.
  bool matches(const Url& url) const;

  const std::string& source_text() const { return source_text_; }

 private:
  UrlPattern() = default;
  bool hostname_matches(std::string_view hostname) const;

  std::string source_text_;
  // Each component is a glob over the URL's serialised component; "*" is the only
  // special character.
  std::string protocol_;
  std::string hostname_;
  bool any_subdomain_of_hostname_ = false;  // the source host began with "*."
  std::string port_;
  std::string pathname_;
  std::string search_;
  std::string hash_;
};

}  // namespace harlune::url
