/*
 * Compiles a URL pattern for page origins and keeps its source text beside it.
 */
#include "config/remote_origin_pattern.hpp"

namespace harlune::config {

Result<RemoteOriginPattern> RemoteOriginPattern::compile(std::string source_text) {
  auto compiled = url::UrlPattern::compile(source_text);
  // The error names the pattern text so that a failure can be traced.
  if (!compiled) return fail("URL pattern \"" + source_text + "\": " + compiled.error());
  return RemoteOriginPattern(std::move(source_text), std::move(compiled).value());
}

}  // namespace harlune::config
