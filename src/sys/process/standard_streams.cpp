#include "sys/process/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/os_error.hpp"

namespace harlune::sys {

Result<void> open_closed_standard_streams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower numbers are open by now, so open(2) hands out this one. Not
    // close-on-exec: children inherit the standard streams as usual.
    if (::open("/dev/null", O_RDWR | O_NOCTTY) < 0) {
      return fail("cannot open /dev/null for a closed standard stream: " + os_error_text(errno));
    }
  }
  return {};
}

}  // namespace harlune::sys
