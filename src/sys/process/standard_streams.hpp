#pragma once
// A launcher may start us with standard input, output or error closed. Left so, the
// next descriptor a library opens (the session bus, the X connection) takes that
// number, and every diagnostic line is written into it.

#include "base/result.hpp"

namespace harlune::sys {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; open ones are
// left as they are. Call it first, before anything opens a descriptor.
Result<void> open_closed_standard_streams();

}  // namespace harlune::sys
