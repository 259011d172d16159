#pragma once
// This installation's instance token, which lets the shell recognise its own engine.

#include <string>

#include "base/result.hpp"

namespace harlune {

// A random version-4 UUID in lower-case 8-4-4-4-12 form, from /dev/urandom.
Result<std::string> new_instance_token();

}  // namespace harlune
