#include "remote/connection_log.hpp"

#include "base/text.hpp"
#include "sys/files/files.hpp"

namespace harlune::remote {
namespace {

constexpr bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The stamp, the escaped message and, for a line too long, the marker in place of its end.
std::string connection_log_line(std::string_view message) {
  std::string line = "[" + connection_log_stamp(std::chrono::system_clock::now()) + "] ";
  // Whatever the message holds (a stored address, a path), it cannot start a line of its own.
  line.append(escape_control_characters(message.substr(0, kConnectionLogLineMax)));
  if (line.size() <= kConnectionLogLineMax) return line;
  std::size_t kept = kConnectionLogLineMax - kConnectionLogCutMarker.size();
  // Never half a character.
  while (kept > 0 && is_utf8_continuation(line[kept])) --kept;
  line.resize(kept);
  line.append(kConnectionLogCutMarker);
  return line;
}

}  // namespace

std::string connection_log_stamp(std::chrono::system_clock::time_point now) {
  if (now < std::chrono::system_clock::time_point{}) return "unknown";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

Result<void> append_connection_log(const std::filesystem::path& logs_dir, std::string_view message) {
  // An empty folder means the working directory, which exists.
  if (!logs_dir.empty()) {
    if (auto made = sys::create_dirs(logs_dir.string(), 0700); !made) return made;
  }
  const std::string line = connection_log_line(message);
  auto file = sys::open_log_for_append((logs_dir / "connection.log").string(), kConnectionLogRotateAt);
  if (!file) return fail("open connection log: " + file.error());
  // A failed write carries the system's text alone.
  return sys::append_line(std::move(file).value(), line);
}

}  // namespace harlune::remote
