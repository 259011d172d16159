#pragma once

#include <exception>
#include <string>

namespace harlune {

// The message of a caught exception, for a line or an error result.
inline std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace harlune
