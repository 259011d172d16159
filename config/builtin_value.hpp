#pragma once
// Compiled-in values are parsed once while the configuration is built. One that
// does not parse is a defect of this build, so it ends the configuration build
// with an exception: the start-up code that runs the build reports it and exits.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace harlune::config {

class BuiltinConfigError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The value of a parse of a built-in text; throws BuiltinConfigError naming the
// text when the parse failed.
template <class T>
T expect_builtin(Result<T> parsed, std::string_view what) {
  if (!parsed) {
    throw BuiltinConfigError("built-in " + std::string(what) + " does not parse: " + parsed.error());
  }
  return std::move(parsed).value();
}

}  // namespace harlune::config
