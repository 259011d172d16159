#pragma once
// A page origin that the access rule admits: a URL pattern kept beside its text.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace harlune::config {

class RemoteOriginPattern {
 public:
  static Result<RemoteOriginPattern> compile(std::string source_text);

  const std::string& source_text() const { return source_text_; }
  // `page_url` as the URL parser serialises it: a spelled-out default port is no port.
  bool admits(const url::Url& page_url) const { return compiled_.matches(page_url); }

 private:
  RemoteOriginPattern(std::string source_text, url::UrlPattern compiled)
      : source_text_(std::move(source_text)), compiled_(std::move(compiled)) {}

  std::string source_text_;
  url::UrlPattern compiled_;
};

}  // namespace harlune::config
