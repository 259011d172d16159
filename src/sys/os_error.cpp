#include "sys/os_error.hpp"

#include <string.h>

namespace harlune::sys {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns either the buffer or a static text.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace harlune::sys
