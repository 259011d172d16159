/*
 * Builds the instance token from 16 bytes of /dev/urandom. It sets the UUID version and variant
 * bits and writes the bytes as lower-case hex in the 8-4-4-4-12 layout.
 */
#include "shell/instance_token.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace harlune {
namespace {

// Loops until all 16 bytes are filled, since read may return fewer. EINTR retries, and end of file
// is reported as EIO, so a short read never yields a partly filled array.
Result<std::array<std::uint8_t, 16>> random_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("open /dev/urandom: ") + std::strerror(errno));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : EIO;
      ::close(fd);
      return fail(std::string("read /dev/urandom: ") + std::strerror(error));
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<std::string> new_instance_token() {
  auto bytes = random_bytes();
  if (!bytes) return std::move(bytes).take_error();
  auto& b = *bytes;
  // Keeps the low nibble and forces the high one, so 0xab becomes 0x4b; the next line keeps the
  // low six bits and sets the top two to 10.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving byte groups of 4, 2, 2, 2 and 6, which are
    // 8-4-4-4-12 hex digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) token += '-';
    token += kHex[b[i] >> 4];
    token += kHex[b[i] & 0x0f];
  }
  return token;
}

}  // namespace harlune
